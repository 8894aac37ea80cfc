#!/usr/bin/env bash
# Configures and builds the host (the page is built and compiled in by the same build).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUIVERLY_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" -DQUIVERLY_PAGE_FROM="${QUIVERLY_PAGE_FROM:-}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

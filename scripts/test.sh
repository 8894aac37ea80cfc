#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite; ends with a summary.
# Suites: host (GoogleTest via CTest), page (Vitest), browser (Playwright + Debian chromium),
# app (the real binary in a real window under Xvfb, driven by WebKitWebDriver).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
build_dir=${QUIVERLY_BUILD_DIR:-build}
export QUIVERLY_BUILD_DIR=$build_dir

scripts/install-deps.sh || { echo "Installing dependencies failed." >&2; exit 1; }
scripts/build.sh || { echo "The build failed." >&2; exit 1; }

declare -a names=() results=()
suite() {
  local name=$1; shift
  echo
  echo "=== $name"
  if "$@"; then results+=("passed"); else results+=("FAILED"); fi
  names+=("$name")
}

suite "host unit tests" ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
suite "host on Windows (Wine)" scripts/test-windows.sh
suite "page type check" npx tsc --noEmit -p .
suite "page unit tests" npx vitest run --config vitest.config.ts
suite "page in a plain browser" npx vitest run --config tests/browser/vitest.config.ts
suite "app end to end" dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
  npx vitest run --config tests/e2e/vitest.config.ts

echo
echo "=== summary"
passed=0; failed=0
for i in "${!names[@]}"; do
  printf '  %-26s %s\n' "${names[$i]}" "${results[$i]}"
  if [ "${results[$i]}" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
windows_times="${QUIVERLY_WINDOWS_BUILD_DIR:-${build_dir%/}-windows}/times.txt"
[ -f "$windows_times" ] && echo "  Windows: $(cat "$windows_times")"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

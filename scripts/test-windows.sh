#!/usr/bin/env bash
# The host's plain libraries as Windows programs: installs Debian's MinGW-w64 and Wine when
# missing, cross-builds the libraries and their unit tests, and runs the tests under Wine.
# Build folder: QUIVERLY_WINDOWS_BUILD_DIR (default: the main build folder's name with
# "-windows", so build-windows); GoogleTest is built into it once and reused. Each run gets a
# fresh Wine prefix in a temporary folder. The last line gives the times, also kept in
# <build folder>/times.txt for scripts/test.sh's summary.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
main_build_dir=${QUIVERLY_BUILD_DIR:-build}
build_dir=${QUIVERLY_WINDOWS_BUILD_DIR:-${main_build_dir%/}-windows}
mkdir -p "$build_dir"
rm -f "$build_dir/times.txt"

scripts/install-deps.sh --windows || { echo "Installing the Windows build's dependencies failed." >&2; exit 1; }

start=$SECONDS
cmake --no-warn-unused-cli -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null &&
  cmake --build "$build_dir" -j "$(nproc)"
built=$?
build_seconds=$((SECONDS - start))
if [ "$built" -ne 0 ]; then
  echo "cross-build ${build_seconds} s (failed)" | tee "$build_dir/times.txt" >&2
  exit 1
fi

# Debian's wine64 package keeps its loader and server out of PATH.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)

# The prefix and Wine's own temporary files (its server's socket folder) in one folder that
# goes when the run ends.
wine_root="$(mktemp -d "${TMPDIR:-/tmp}/quiverly-wine.XXXXXX")"
mkdir -p "$wine_root/prefix" "$wine_root/tmp"
export WINEPREFIX="$wine_root/prefix" TMPDIR="$wine_root/tmp" WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or a browser engine, and asking for them stalls.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  rm -rf "$wine_root"
}
trap cleanup EXIT

start=$SECONDS
echo "Preparing a Wine prefix in $WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 || echo "wineboot failed; the first test will set the prefix up"
prefix_seconds=$((SECONDS - start))

start=$SECONDS
# A hung Wine must not hold CI for its whole time.
ctest --test-dir "$build_dir" --verbose --timeout 300
tested=$?
test_seconds=$((SECONDS - start))

echo "cross-build ${build_seconds} s, Wine prefix ${prefix_seconds} s, tests under Wine ${test_seconds} s" | tee "$build_dir/times.txt"
exit "$tested"

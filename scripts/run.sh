#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quiverly: scripts/run.sh [file.pdf]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
binary="$here/${QUIVERLY_BUILD_DIR:-build}/src/quiverly"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
No display was found (neither DISPLAY nor WAYLAND_DISPLAY is set), so Quiverly can't open its window.
It is built at $binary. To start it on a virtual display:
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" $binary ${*:-}
MSG
  exit 2
fi
exec "$binary" "$@"

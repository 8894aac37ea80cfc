#!/usr/bin/env bash
# Installs what building, running and testing Quiverly needs on Debian 12:
# Debian packages (only those missing) and the page's npm packages from the lock file.
# With --windows: only what the Windows build of the host's libraries needs (the MinGW-w64
# cross compiler, Wine to run its tests, GoogleTest's sources, the header-only libraries).
set -euo pipefail
cd "$(dirname "$0")/.."

windows=false
[ "${1:-}" = "--windows" ] && windows=true

packages=(
  # toolchain and host libraries
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  nlohmann-json3-dev libfmt-dev libsodium-dev libcurl4-openssl-dev zlib1g-dev libfontconfig-dev
  libgtest-dev libgmock-dev
  # update tests: a loopback HTTPS feed and packages signed with the real minisign; certificate
  # signing (libcrypto) and its tests' NSS databases for pdfsig (certutil, pk12util)
  libssl-dev minisign libnss3-tools
  # smart cards and tokens: p11-kit finds the card drivers, NSS's softoken opens the certificate
  # store (libnss3); the tests make software tokens (SoftHSM2) and fill them (pkcs11-tool)
  libp11-kit-dev p11-kit libnss3 softhsm2 opensc
  # page build
  nodejs npm
  # tests: a real window without a display, WebDriver, PDF checks, a plain browser
  xvfb xauth dbus dbus-x11 webkit2gtk-driver xdotool x11-utils qpdf poppler-utils chromium
  fonts-dejavu-core fonts-liberation2
  # form tests: another reader's view of saved fields (pypdf) and of their appearances (mutool)
  python3-pypdf mupdf-tools
  # save tests: files with access control lists and extended attributes
  acl attr
  # accessibility test: the window's tree as screen readers read it, on the session's a11y bus
  python3-pyatspi at-spi2-core
)

if $windows; then
  packages=(cmake g++-mingw-w64-x86-64-posix wine64 googletest nlohmann-json3-dev libfmt-dev libz-mingw-w64-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from elsewhere than Debian (nodesource, nvm): don't fight it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/#nodejs}"); missing=("${missing[@]/#npm}")
  read -r -a missing <<<"${missing[*]}"
fi

if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

$windows && exit 0

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20 or newer is needed (found $(node --version))." >&2
  exit 1
fi

# npm ci is exact and repeatable; skip it when node_modules was installed from this lock file.
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat node_modules/.quiverly-lock 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_sum" > node_modules/.quiverly-lock
fi

#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, only where missing.
# Usage: scripts/setup.sh [demo|clang]   (demo adds the virtual display and screenshot
# tools; clang adds Debian's clang and its sanitizer and libFuzzer runtimes)
set -euo pipefail

# A virtual X display (xvfb, xauth, x11-utils) serves the window-title test and the demo.
# dbus-daemon serves the tests' private bus; dpkg-dev and file make the .deb,
# lintian checks it. qt6-svg-dev draws the window's icon.
need=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth x11-utils dbus-daemon dpkg-dev file lintian)
if [ "${1:-}" = demo ]; then
  need+=(x11-apps imagemagick)
fi
if [ "${1:-}" = clang ]; then
  need+=(clang libclang-rt-dev)
fi

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

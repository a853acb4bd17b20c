#!/usr/bin/env bash
# Installs with apt-get what the build, the tests and the demo need, only
# where missing. Every script installs through this one.
# Usage: scripts/setup.sh [GROUP...]
#   (none)        the build and the tests
#   demo          and the screenshot tools of scripts/run.sh
#   clang         and Debian's clang with its sanitizer and libFuzzer runtimes
#   kernel        only what kernel/run.sh needs (qemu, busybox, udev, ...)
#   cross-x86_64  only what scripts/cross-windows.sh needs: mingw-w64 for both
#                 widths (each build makes one piece of the other width) and 64-bit Wine
#   cross-i686    the same
#   wine-i386     only 32-bit Wine, for the i686 test runs (adds the i386
#                 architecture; of use only where the kernel runs 32-bit programs)
# Ends with 0 once everything asked for is installed, else with apt-get's status.
set -euo pipefail

# A virtual X display (xvfb, xauth, x11-utils) serves the window-title test and the demo.
# dbus-daemon serves the tests' private bus; dpkg-dev and file make the .deb,
# lintian checks it, and desktop-file-utils checks its two menu entries as the
# menus read them. qt6-svg-dev draws the window's icon. nettle-dev hashes the
# shipped image at start-up. A small window manager (jwm), xdotool to press
# UPDATE there, and weston's headless compositor with Qt's Wayland platform
# serve the tests of the window under a window manager and on Wayland, and of
# an update that outlives its compositor.
base=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev nettle-dev libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth x11-utils dbus-daemon dpkg-dev file lintian desktop-file-utils jwm xdotool weston qt6-wayland)
need=()
with_base=$(( $# == 0 ))  # the groups that say "only" leave the base out
foreign=""
for group in "$@"; do
  case $group in
    demo) need+=(x11-apps imagemagick) with_base=1 ;;
    clang) need+=(clang libclang-rt-dev) with_base=1 ;;
    kernel) need+=(qemu-system-x86 busybox-static udev kmod util-linux cpio) ;;
    # The cross build compiles GoogleTest from Debian's sources with mingw.
    cross-x86_64 | cross-i686)
      need+=(cmake ninja-build googletest g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64) ;;
    wine-i386) need+=(wine wine32:i386) foreign=i386 ;;
    *) sed -n '4,13p' "$0" >&2; exit 2 ;;
  esac
done
[ $with_base = 1 ] && need+=("${base[@]}")

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ -n "$foreign" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign"; then
  $sudo dpkg --add-architecture "$foreign"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Cross-builds everything below the window for Windows with mingw-w64 (the
# package code, drive access, the emulated layer as wnaspi32.dll, varnok-pack
# and their tests) and runs the tests under Wine.
# Usage: scripts/cross-windows.sh [x86_64|i686]   (x86_64 when not given)
# Builds in build-win-<arch>/, with a Wine prefix of its own inside. i686 needs
# 32-bit Wine (i386 packages), which runs only on a kernel that runs 32-bit
# programs; the project's machines do not, so there only x86_64 runs.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-x86_64}
case "$arch" in
  x86_64 | i686) ;;
  *) echo "usage: $0 [x86_64|i686]" >&2; exit 2 ;;
esac

scripts/setup.sh "cross-$arch"

build=build-win-$arch
mkdir -p "$build"
# A Wine prefix of this build's own; no desktop integration, no runtime
# installers. wnaspi32=n: take the wnaspi32.dll file we load, not Wine's own
# ASPI layer (one test removes it to reach Wine's layer).
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="wnaspi32=n;mscoree,mshtml,winemenubuilder.exe="
trap 'wineserver -k 2>/dev/null || true' EXIT  # this prefix's server only

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-$arch.cmake" \
  -DVARNOK_WINDOW=OFF -DVARNOK_BENCH=OFF \
  -DVARNOK_GTEST_SOURCE=/usr/src/googletest >/dev/null
# The Wine the toolchain found, which the build runs varnok-pack with: for
# x86_64 the 64-bit loader, which also starts the programs' own children.
wine=$(sed -n 's/^VARNOK_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
[ -x "$wine" ] || { echo "no Wine found to run the build's programs" >&2; exit 1; }
export WINELOADER="$wine"
SECONDS=0
cmake --build "$build"
echo "cross build: ${SECONDS}s"

SECONDS=0

status=0
# Each program's output goes to its log; a failure shows the log's head, so
# a test that prints a large value cannot flood the terminal (or take
# minutes to pass through Wine's console).
for t in package_tests emulated_tests drive_tests; do
  log=$build/tests-bin/$t.log
  started=$SECONDS
  if "$wine" "$build/tests-bin/$t.exe" --gtest_brief=1 >"$log" 2>&1; then
    echo "ok: $t (Wine, $arch), $((SECONDS - started))s"
  else
    head -c 20000 "$log"
    echo "FAILED: $t (Wine, $arch), $((SECONDS - started))s; the whole output is in $log"
    status=1
  fi
done

# Without the override Wine hands out its own ASPI layer (over Linux sg) in
# place of the file beside the program: the loader must talk to it and end
# discovery cleanly, finding no drive on a machine without one.
echo "== Wine's own ASPI layer (Wine, $arch)"
own="$build/wine-own-layer"
rm -rf "$own" && mkdir -p "$own"
cp "$build/tests/drive/aspi_loader_probe.exe" "$build/emu/wnaspi32.dll" "$own/"
if probe=$(WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" "$wine" "$own/aspi_loader_probe.exe" | tr -d '\r'); then
  if [ "$(grep -v '^support ' <<<"$probe")" = $'loaded yes\nentry points 2\nemulated no\ndrives 0' ]; then
    echo "ok: Wine's layer loaded and asked ($(grep '^support ' <<<"$probe")), no drive"
  else
    echo "FAILED: the probe printed:"; echo "$probe"; status=1
  fi
else
  echo "FAILED: the probe did not end cleanly"; status=1
fi
echo "runs under Wine: ${SECONDS}s"
exit $status

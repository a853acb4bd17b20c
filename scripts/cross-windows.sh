#!/usr/bin/env bash
# Cross-builds the tool for Windows with mingw-w64 (the package code, drive
# access, the emulated layer as wnaspi32.dll, varnok-pack, the update core,
# varnok.exe, the zip, and their tests) and runs the tests under Wine.
# Usage: scripts/cross-windows.sh [x86_64|i686]   (x86_64 when not given)
# Builds in build-win-<arch>/, with a Wine prefix of its own inside, and the
# emulated layer of the other width in build-win-<arch>/other-<other arch>/
# (the loader must name a layer of the wrong width). The i686 tests need
# 32-bit Wine, which runs only on a kernel that runs 32-bit programs; where
# the kernel does not, the i686 build is made in full (its varnok-pack step
# run by an x86_64 varnok-pack) and its tests are reported as not run.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-x86_64}
case "$arch" in
  x86_64) other=i686 bits=64 other_bits=32 ;;
  i686) other=x86_64 bits=32 other_bits=64 ;;
  *) echo "usage: $0 [x86_64|i686]" >&2; exit 2 ;;
esac

scripts/setup.sh "cross-$arch"

build=build-win-$arch
mkdir -p "$build"

# A static i386 program that only ends: whether this kernel starts 32-bit programs.
runs_32bit_programs() {
  printf '.globl _start\n_start:\n movl $1, %%eax\n xorl %%ebx, %%ebx\n int $0x80\n' |
    as --32 -o "$build/exit32.o" - && ld -m elf_i386 -o "$build/exit32" "$build/exit32.o" && "$build/exit32"
} 2>/dev/null

run_tests=1
pack_command=()
if [ "$arch" = i686 ]; then
  if runs_32bit_programs; then
    scripts/setup.sh wine-i386
  else
    run_tests=0
    echo "This kernel does not start 32-bit programs, so 32-bit Wine cannot run: the i686 programs are built, not run."
  fi
fi
# A Wine prefix of this build's own; no desktop integration, no runtime
# installers. wnaspi32=n: take the wnaspi32.dll file we load, not Wine's own
# ASPI layer (one test removes it to reach Wine's layer).
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="wnaspi32=n;mscoree,mshtml,winemenubuilder.exe="
trap 'wineserver -k 2>/dev/null || true' EXIT  # this prefix's server only

# The other width's build: its emulated layer, and for an i686 build that
# cannot run its own programs, the varnok-pack that makes the shipped block.
SECONDS=0
sub=$build/other-$other
cmake -S . -B "$sub" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-$other.cmake" \
  -DVARNOK_WINDOW=OFF -DVARNOK_BENCH=OFF -DVARNOK_TESTS=OFF >/dev/null
sub_targets=(aspi_emulated aspi_spti)
[ $run_tests = 0 ] && sub_targets+=(varnok-pack)
cmake --build "$sub" --target "${sub_targets[@]}"
if [ $run_tests = 0 ]; then
  sub_wine=$(sed -n 's/^VARNOK_WINE:FILEPATH=//p' "$sub/CMakeCache.txt")
  pack_command=("-DVARNOK_PACK_COMMAND=$sub_wine;$PWD/$sub/bin/varnok-pack.exe")
fi
echo "build of the $other pieces: ${SECONDS}s"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-$arch.cmake" \
  -DVARNOK_WINDOW=OFF -DVARNOK_BENCH=OFF \
  -DVARNOK_GTEST_SOURCE=/usr/src/googletest "${pack_command[@]}" >/dev/null
# The Wine the toolchain found, which the build runs varnok-pack with: for
# x86_64 the 64-bit loader, which also starts the programs' own children.
wine=$(sed -n 's/^VARNOK_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
[ -x "$wine" ] || { echo "no Wine found to run the build's programs" >&2; exit 1; }
export WINELOADER="$wine"
SECONDS=0
cmake --build "$build"
echo "cross build: ${SECONDS}s"

if [ $run_tests = 0 ]; then
  echo "NOT RUN: the $arch tests (no 32-bit Wine on this kernel); the build itself is complete"
  exit 0
fi

SECONDS=0

# One Wine server for the runs up to the window's, kept running between them:
# a program started just as an idle server shuts itself down finds it gone
# ("recvmsg: Connection reset by peer").
wineserver -p
status=0
# Each program's output goes to its log; a failure shows the log's head, so
# a test that prints a large value cannot flood the terminal (or take
# minutes to pass through Wine's console).
for t in package_tests emulated_tests drive_tests spti_tests update_core_tests win_program_tests; do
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

# Ctrl-C reaches only a program with a console, which Wine gives a program
# started on a terminal: the case runs on one of script(1)'s.
echo "== Ctrl-C on a console (Wine, $arch)"
log=$build/tests-bin/ctrl_c.log xml=$build/tests-bin/ctrl_c.xml
rm -f "$xml"
# The terminal's output is drawn a character at a time: the report file says how it went.
if script -qec "$(printf '%q ' "$wine" "$build/tests-bin/win_program_tests.exe" --gtest_color=no \
       --gtest_filter='WindowsServices.CtrlC*' --gtest_output="xml:$xml")" /dev/null </dev/null >"$log" 2>&1 &&
   grep -q '<testsuites tests="1" failures="0"' "$xml" && grep -q 'result="completed"' "$xml"; then
  echo "ok: Ctrl-C wakes the loop and ends nothing"
else
  tail -c 4000 "$log"; echo "FAILED: Ctrl-C on a console; the whole output is in $log"; status=1
fi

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
# The pass-through layer for real drives, as build-win-<arch>/spti/ holds it
# with the real-drive varnok.exe. Wine here has no CD/DVD device: the layer
# must find none, and the program must end with the "no device" box (10).
echo "== the pass-through layer without a drive (Wine, $arch)"
spti="$build/spti"
probe_dir="$build/spti-probe"
rm -rf "$probe_dir" && mkdir -p "$probe_dir"
cp "$build/tests/drive/aspi_loader_probe.exe" "$spti/wnaspi32.dll" "$probe_dir/"
if probe=$("$wine" "$probe_dir/aspi_loader_probe.exe" 2>/dev/null | tr -d '\r') &&
   [ "$probe" = $'loaded yes\nentry points 2\nemulated no\nsupport 0xE800\ndrives 0' ]; then
  echo "ok: the layer loaded and found no adapter (support 0xE800)"
else
  echo "FAILED: the probe beside $spti/wnaspi32.dll printed:"; echo "$probe"; status=1
fi
# The program as built carries the stand-in image, which goes to emulated
# drives only: it refuses this layer with 13. A copy carrying a test release
# (the stand-in with bytes of its own, packed as a vendor packs a release)
# goes on to discovery and ends with the "no device" box, 10.
runs_to() {  # runs_to STATUS TEXT PROGRAM: the program's "/au" ends with STATUS and prints TEXT
  local ended=0 said
  VARNOK_HISTORY_FILE="$probe_dir/history" "$wine" "$3" /au >/dev/null 2>"$probe_dir/stderr.txt" || ended=$?
  said=$(tr -d '\r' <"$probe_dir/stderr.txt")
  if [ $ended = "$1" ] && grep -qF "$2" <<<"$said"; then
    echo "ok: ${3#$build/} /au ends with $1: $2"
  else
    echo "FAILED: ${3#$build/} /au ended with $ended and said:"; echo "$said"; status=1
  fi
}
# The build tree holds no guide: the refusal names the sources' own.
runs_to 13 "This program carries a demonstration image" "$spti/varnok.exe"
runs_to 13 "see release/README.md in the sources." "$spti/varnok.exe"
cp "$spti/varnok.exe" "$probe_dir/"
if (cd "$probe_dir" && "$wine" "$PWD/../bin/varnok-pack.exe" --make-standin test.bin &&
    printf 'varnok pass-through test image' | dd of=test.bin bs=1 seek=$((0x100000)) conv=notrunc status=none &&
    sed 's/^image = .*/image = test.bin/' "$OLDPWD/release/RA7D.txt" >test.txt &&
    "$wine" "$PWD/../bin/varnok-pack.exe" --build test.txt --out test.block &&
    "$wine" "$PWD/../bin/varnok-pack.exe" --patch varnok.exe test.block) >"$probe_dir/pack.log" 2>&1; then
  runs_to 10 "No device is recognized!" "$probe_dir/varnok.exe"
else
  cat "$probe_dir/pack.log"; echo "FAILED: the test release for the pass-through check"; status=1
fi
# The $other_bits-bit emulated layer beside this $bits-bit build's loader: the
# system's loader refuses it, and the line under the "no device" box says why.
echo "== a $other_bits-bit layer beside the $bits-bit build (Wine, $arch)"
wrong="$build/other-width-layer"
rm -rf "$wrong" && mkdir -p "$wrong"
cp "$build/tests/drive/aspi_loader_probe.exe" "$sub/emu/wnaspi32.dll" "$wrong/"
said="wnaspi32.dll is a $other_bits-bit library; this is the $bits-bit build."
if probe=$("$wine" "$wrong/aspi_loader_probe.exe" 2>"$wrong/stderr.txt" | tr -d '\r'); then
  hint=$(tr -d '\r' <"$wrong/stderr.txt")
  if [ "$probe" = $'loaded no\nentry points 0\nemulated no\nsupport none\ndrives 0' ] &&
     [[ "$hint" == "The ASPI layer "*"\\wnaspi32.dll could not be loaded: $said" ]]; then
    echo "ok: no drive, and: $hint"
  else
    echo "FAILED: the probe printed:"; echo "$probe"; echo "and on stderr:"; echo "$hint"; status=1
  fi
else
  echo "FAILED: the probe did not end cleanly"; status=1
fi
# The zip as a user unpacks it: both programs start and name the release.
echo "== the zip (Wine, $arch)"
unpacked=$build/zip-check
rm -rf "$unpacked" && mkdir -p "$unpacked"
zip=$(ls "$PWD/$build"/varnok-*-windows-*.zip)
(cd "$unpacked" && cmake -E tar xf "$zip")
for program in "$unpacked"/*/varnok.exe "$unpacked"/*/emulated/varnok.exe; do
  if "$wine" "$program" --version | tr -d '\r' |
       grep -qx 'Release RA7D for RPX-650 (demonstration image, for emulated drives only)' &&
     [ -f "$(dirname "$program")/README.txt" -o -f "$(dirname "$program")/wnaspi32.dll" ]; then
    echo "ok: ${program#$unpacked/}"
  else
    echo "FAILED: ${program#$unpacked/} from $zip"; status=1
  fi
done
# The layer beside the zip's varnok.exe is the pass-through one: not emulated,
# and no drive here.
top=$(dirname "$(ls "$unpacked"/*/varnok-pack.exe)")
# The zip's program refuses that layer, naming the README beside it.
guide="$PWD/$top/README.txt"
runs_to 13 "A release for real drives is built from the vendor's image: see Z:${guide//\//\\}." "$top/varnok.exe"
cp "$build/tests/drive/aspi_loader_probe.exe" "$top/"
if [ "$("$wine" "$top/aspi_loader_probe.exe" 2>/dev/null | tr -d '\r')" = \
     $'loaded yes\nentry points 2\nemulated no\nsupport 0xE800\ndrives 0' ]; then
  echo "ok: the zip's wnaspi32.dll is the pass-through layer"
else
  echo "FAILED: the zip's wnaspi32.dll beside varnok.exe is not the pass-through layer"; status=1
fi

# scripts/release.sh on a test image (the stand-in with bytes of its own):
# its zip's programs carry the release, and its emulated copy updates a drive.
# It shares build/release-test/ with the release_package test.
echo "== a release zip from a test image ($arch)"
release_dir=$build/release-zip
rm -rf "$release_dir" && mkdir -p "$release_dir"
cp "$build/package/RA7D-standin.bin" "$release_dir/test.bin"
printf 'varnok release test image' | dd of="$release_dir/test.bin" bs=1 seek=$((0x100000)) conv=notrunc status=none
if VARNOK_CROSS=$arch scripts/release.sh --out build/release-test "$release_dir/test.bin" >"$release_dir/release.log" 2>&1; then
  release_zip=$(ls "$PWD"/build/release-test-win-"$arch"/varnok-*-windows-"$arch".zip)
  (cd "$release_dir" && cmake -E tar xf "$release_zip")
  release_top=$(dirname "$(ls "$release_dir"/*/varnok-pack.exe)")
  printf 'adapter 0 targets 8\ndrive d 0 0 revision RA6K new-revision RA7D\n' >"$release_dir/drives.txt"
  ended=0
  VARNOK_EMU_CONFIG="Z:$PWD/$release_dir/drives.txt" VARNOK_HISTORY_FILE="$release_dir/history" \
    "$wine" "$release_top/emulated/varnok.exe" /au >/dev/null 2>"$release_dir/stderr.txt" || ended=$?
  if [ "$("$wine" "$release_top/varnok.exe" --version | tr -d '\r' | tail -n 1)" = 'Release RA7D for RPX-650' ] &&
     [ $ended = 0 ]; then
    echo "ok: the release zip's varnok.exe carries RA7D, and its emulated copy updated the drive"
  else
    tr -d '\r' <"$release_dir/stderr.txt"; echo "FAILED: the release zip (its emulated copy ended with $ended)"; status=1
  fi
else
  tail -20 "$release_dir/release.log"; echo "FAILED: scripts/release.sh for $arch"; status=1
fi

# ---- The native window (win/window.*) on a virtual display ----------------
# window_tests runs the window under Wine on Xvfb and plays the person: UPDATE,
# CANCEL, Escape, the close box, and the boxes it reads and confirms. Its
# first case holds once the window is up (VARNOK_WINDOW_SHOT, for this script
# only) until a picture of the display is saved in $build/window.png
# (docs/win-window.png is a copy). Wine draws the window's frame itself
# ("Managed" N): the virtual display has no window manager to do it.
echo "== the window (Wine on Xvfb, $arch)"
started=$SECONDS
log=$build/tests-bin/window_tests.log
if ! command -v xvfb-run >/dev/null; then
  echo "FAILED: no xvfb-run for the window's tests (scripts/setup.sh installs it)"; status=1
else
  # The programs before ran without a display: their Wine server (and its
  # desktop) goes, so that the window's gets the virtual display.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  rm -f "$build/window.png"
  if BUILD=$build WINE=$wine xvfb-run -a -s "-screen 0 640x400x24" bash -c '
    set -euo pipefail
    hold=$BUILD/tests-bin/window_hold
    rm -f "$hold" && mkfifo "$hold"
    exec 3<>"$hold"  # held open both ways: neither side blocks on opening it
    VARNOK_WINDOW_SHOT=1 "$WINE" "$BUILD/tests-bin/window_tests.exe" --gtest_brief=1 <"$hold" >"$BUILD/tests-bin/window_tests.log" 2>&1 &
    tests=$!
    # The first case says when its window is up (or the program ends first).
    while kill -0 $tests 2>/dev/null && ! grep -q "window shown" "$BUILD/tests-bin/window_tests.log"; do sleep 0.2; done
    if kill -0 $tests 2>/dev/null; then
      sleep 1  # let Wine paint it: the picture is for the eye, no test reads it
      if command -v import >/dev/null; then import -window root "$BUILD/window.png"
      else echo "no picture of the window: ImageMagick is missing (scripts/setup.sh demo)"; fi
    fi
    echo >&3
    wait $tests
  '; then
    picture=""
    [ -f "$build/window.png" ] && picture="; the picture: $build/window.png"
    echo "ok: window_tests (Wine on Xvfb, $arch), $((SECONDS - started))s$picture"
  else
    head -c 20000 "$log"
    echo "FAILED: window_tests (Wine on Xvfb, $arch), $((SECONDS - started))s; the whole output is in $log"
    status=1
  fi
fi

echo "runs under Wine: ${SECONDS}s"
exit $status

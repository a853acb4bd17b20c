#!/usr/bin/env bash
# scripts/release.sh as a vendor runs it, on an image that is not the
# stand-in (the stand-in with bytes of its own at the start of its data): it
# refuses the stand-in itself, a description varnok-pack refuses and another
# release's description without its recovery description; from the test
# image it builds a .deb whose programs carry the release (no demonstration
# note, the image's digest, lintian clean), and the unpacked program, with
# the emulated layer in the sg layer's place, writes the test image's bytes
# into the emulated drive's flash.
# The release build folder is kept in BUILD_DIR/release-test/, so a later run
# rebuilds only what changed.
# Usage: release_test.sh BUILD_DIR EMULATED_LAYER
set -euo pipefail
build=$(realpath "$1") emulated=$(realpath "$2")
sources=$(cd "$(dirname "$0")/../.." && pwd)
work=$build/release-test
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
release() { VARNOK_CROSS= "$sources/scripts/release.sh" --out "$work" "$@" >"$out/release.log" 2>&1; }

mkdir -p "$work"
cp "$build/package/RA7D-standin.bin" "$out/test.bin"
printf 'varnok release test image' | dd of="$out/test.bin" bs=1 seek=$((0x100000)) conv=notrunc status=none

# Refusals. Another release's description alone lacks its recovery release.
sed 's/^chunk-size = .*/chunk-size = 0x7000/' "$sources/release/RA7D.txt" >"$out/uneven.txt"
status=0; release "$out/test.bin" "$out/uneven.txt" || status=$?
[ $status = 1 ] && grep -q "name the recovery release's description" "$out/release.log" ||
  fail "another description without its recovery one ended with $status: $(cat "$out/release.log")"
# varnok-pack's checks: a chunk size that does not divide the length.
status=0; release "$out/test.bin" "$out/uneven.txt" "$sources/release/LA7D-recovery.txt" || status=$?
[ $status != 0 ] && grep -q "^varnok-pack: .*covers bytes no write covers" "$out/release.log" ||
  fail "a chunk size that leaves bytes unwritten ended with $status: $(tail -5 "$out/release.log")"
status=0; release "$build/package/RA7D-standin.bin" || status=$?
[ $status = 1 ] && grep -q "is the demonstration stand-in, not a vendor's image" "$out/release.log" ||
  fail "the stand-in ended with $status: $(tail -5 "$out/release.log")"

status=0; release "$out/test.bin" || status=$?
[ $status = 0 ] || { tail -20 "$out/release.log"; fail "release.sh ended with $status"; }
debs=("$work"/deb/varnok_*.deb)
[ ${#debs[@]} = 1 ] || fail "release.sh made ${#debs[@]} packages: ${debs[*]}"
deb=${debs[0]}
grep -qF "release: made $deb" "$out/release.log" || fail "release.sh does not name the .deb: $(cat "$out/release.log")"
description=$(dpkg-deb -f "$deb" Description)
[[ $description != *demonstration* && $description == *"built from the drive vendor's"* ]] ||
  fail "the release package's description: $description"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 ||
    { cat "$out/lintian.log"; fail "lintian reports warnings or errors"; }
else
  fail "lintian is not installed (scripts/setup.sh installs it)"
fi

dpkg-deb -x "$deb" "$out/x"
tool=$out/x/usr/lib/varnok
digest=$(sha256sum "$out/test.bin" | cut -d' ' -f1)
for pair in varnok:RA7D varnok-recovery:LA7D; do
  program=${pair%%:*}
  version=$("$tool/$program" --version) || fail "$program --version ended with $?"
  [ "$(tail -n 1 <<<"$version")" = "Release ${pair#*:} for RPX-650" ] || fail "$program --version says: $version"
  shown=$("$build/bin/varnok-pack" --show "$tool/$program")
  grep -qx 'image: release' <<<"$shown" && grep -qx "image SHA-256: $digest (matches the image)" <<<"$shown" ||
    fail "the packaged $program does not carry the test image: $shown"
done

# The unpacked program on an emulated drive: RA6K to RA7D, and the drive's
# flash holds the test image's data area from its first byte.
cp "$emulated" "$tool/wnaspi32.so"
mkdir -m 0700 "$out/state"
printf 'adapter 0 targets 8\ndrive d 0 2 revision RA6K new-revision RA7D\nstate %s\n' "$out/state" >"$out/drives.txt"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen VARNOK_EMU_CONFIG="$out/drives.txt" \
  VARNOK_HISTORY_FILE="$out/history" XDG_RUNTIME_DIR="$out" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$out/no-bus" \
  timeout 120 "$tool/varnok" /au 2>"$out/run.log" || status=$?
[ $status = 0 ] || fail "the release program ended with $status: $(cat "$out/run.log")"
grep -qx $'0:2\tVEM     RPX-650 DVD-RW\tRA6K\tRA7D\tupdated\t0' <<<"$(cut -f2-7 "$out/history")" ||
  fail "no update in the history: $(cat "$out/history")"
cmp <(tail -c $((0x200000)) "$out/state/0_2.state" | head -c $((0x1A0000))) \
  <(tail -c +$((0x100000 + 1)) "$out/test.bin" | head -c $((0x1A0000))) ||
  fail "the drive's flash does not hold the test image"
echo "release package good: $(basename "$deb")"

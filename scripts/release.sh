#!/usr/bin/env bash
# Builds Varnok carrying a firmware release made from the drive vendor's
# image, in place of the demonstration stand-in: varnok and varnok-recovery,
# the .deb and, where mingw-w64 is installed, the Windows zips.
# Usage: scripts/release.sh [--out DIR] IMAGE [DESCRIPTION [RECOVERY_DESCRIPTION]]
#   IMAGE                 the vendor's firmware image
#   DESCRIPTION           the release description (release/RA7D.txt when not given)
#   RECOVERY_DESCRIPTION  the recovery release's, built with the same image into
#                         varnok-recovery (release/LA7D-recovery.txt when not
#                         given; a DESCRIPTION of another release needs its own)
#   --out DIR             the build folder (build-release/ when not given); the
#                         .deb goes to DIR/deb/, the Windows builds to DIR-win-<arch>/
#   VARNOK_CROSS          the Windows widths to build where mingw-w64 has them
#                         (default "x86_64 i686"; empty: none)
# varnok-pack checks the image against each description while it builds the
# blocks: a refusal ends the script with varnok-pack's line and status 1.
set -euo pipefail
usage() { sed -n '5,14p' "$0" >&2; exit 2; }

out=build-release
if [ "${1-}" = --out ]; then
  [ $# -ge 2 ] || usage
  out=$2
  shift 2
fi
[ $# -ge 1 ] && [ $# -le 3 ] || usage
fail() { echo "release: $*" >&2; exit 1; }
for file in "$@"; do
  [ -f "$file" ] || fail "no such file: $file"
done
image=$(realpath "$1")
sources=$(cd "$(dirname "$0")/.." && pwd)
description=$(realpath "${2:-$sources/release/RA7D.txt}")
if [ $# -ge 3 ]; then
  recovery=$(realpath "$3")
elif [ "$description" = "$sources/release/RA7D.txt" ]; then
  recovery=$sources/release/LA7D-recovery.txt
else
  fail "name the recovery release's description after $2 (the same fields, the label's first letter L)"
fi
mkdir -p "$out"
out=$(realpath "$out")
cd "$sources"

scripts/setup.sh
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_TESTS=OFF -DVARNOK_BENCH=OFF \
  -DVARNOK_RELEASE_IMAGE="$image" -DVARNOK_RELEASE_DESCRIPTION="$description" \
  -DVARNOK_RECOVERY_DESCRIPTION="$recovery" >/dev/null
cmake --build "$out" -j2 --target varnok_installed varnok-pack

# The generated stand-in is no vendor's image: a package built from it would
# refuse every real drive.
for program in varnok varnok-recovery; do
  shown=$("$out/bin/varnok-pack" --show "$out/bin/$program")
  grep -qx 'image: release' <<<"$shown" || fail "$image is the demonstration stand-in, not a vendor's image"
  grep -qx 'check: ok' <<<"$shown" || fail "$program: $(grep '^check:' <<<"$shown")"
done

rm -rf "$out/deb"
(cd "$out" && cpack -B "$out/deb" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
made=("$out"/deb/varnok_*.deb)

# The Windows zips, built with this varnok-pack (the block is the same byte
# for byte), so no Wine is needed.
for arch in ${VARNOK_CROSS-x86_64 i686}; do
  if ! command -v "$arch-w64-mingw32-g++-posix" >/dev/null; then
    echo "release: no Windows zip for $arch: mingw-w64 is not installed (scripts/setup.sh cross-$arch installs it)"
    continue
  fi
  win=$out-win-$arch
  cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$sources/cmake/mingw-w64-$arch.cmake" \
    -DVARNOK_WINDOW=OFF -DVARNOK_TESTS=OFF -DVARNOK_BENCH=OFF -DVARNOK_PACK_COMMAND="$out/bin/varnok-pack" \
    -DVARNOK_RELEASE_IMAGE="$image" -DVARNOK_RELEASE_DESCRIPTION="$description" >/dev/null
  cmake --build "$win" -j2 --target varnok_windows_zip
  made+=("$win"/varnok-*-windows-"$arch".zip)
done

echo "release: $("$out/bin/varnok" --version | tail -n 1), recovery: $("$out/bin/varnok-recovery" --version | tail -n 1)"
printf 'release: made %s\n' "${made[@]}"

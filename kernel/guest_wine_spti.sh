# Sourced by kernel/guest_wine.sh with --tcmu when the pass-through layer is
# built: varnok.exe on that layer updates the emulated RPX-650 behind the
# kernel's target (drive H:) under Wine, as the Linux tool does on the sg
# layer in kernel/tcmu/guest-tcmu.sh. The shipped program carries the
# stand-in image, which it writes to emulated drives only, so a test release
# is patched into a copy, as the Linux test does.
REL_WIN=/tmp/spti-release
mkdir -p "$REL_WIN"
cp "$SPTI_WIN/varnok.exe" "$SPTI_WIN/wnaspi32.dll" "$REL_WIN/"
"$BIN/varnok-pack" --make-standin "$REL_WIN/test.bin"
printf 'varnok kernel test image' | dd of="$REL_WIN/test.bin" bs=1 seek=$((0x100000)) conv=notrunc status=none
sed 's/^image = .*/image = test.bin/' "$DIR/release/RA7D.txt" > "$REL_WIN/test.txt"
pack=$("$BIN/varnok-pack" --build "$REL_WIN/test.txt" --out "$REL_WIN/test.block" 2>&1 &&
  "$BIN/varnok-pack" --patch "$REL_WIN/varnok.exe" "$REL_WIN/test.block" 2>&1 &&
  "$BIN/varnok-pack" --show "$REL_WIN/varnok.exe" 2>&1)
echo "$pack"
check "varnok-pack patches the test release into a copy of the Windows program" 'check: ok' "$pack"

export WINEDLLOVERRIDES="wnaspi32=n;mscoree,mshtml,winemenubuilder.exe="
list=$(wrun "varnok.exe's drive list on the pass-through layer" "$REL_WIN/varnok.exe")
echo "$list"
check "varnok.exe on the pass-through layer lists the emulated drive at RA6K" \
  'VEM RPX-650 DVD-RW  revision RA6K  yes: the update writes RA7D to it' "$list"
check "and lists qemu's two virtio-scsi CDs and two SATA ATAPI drives, none of them for the update" '^2 2 4$' \
  "$(grep -c 'QEMU QEMU CD-ROM  revision' <<< "$list") $(grep -c 'QEMU QEMU DVD-ROM  revision' <<< "$list") \
$(grep -c '^[0-9].*QEMU.*  no: ' <<< "$list")"
mark=$(wc -l < "$OUT/tcmu.log")
out=$(WITH_STDERR=1 wrun "varnok.exe /au on the pass-through layer" "$REL_WIN/varnok.exe" /au; echo "exit=$?")
echo "$out"
sent=$(tail -n +"$((mark + 1))" "$OUT/tcmu.log")
check "/au through Wine's pass-through: 52 flash writes of 32 KiB reach the drive" '^52 52$' \
  "$(grep -c '^cdb=f30f82' <<< "$sent") $(grep '^cdb=f30f82' <<< "$sent" | grep -c 'len=32768 dir=out aspi=01 scsi=00')"
check "then the commit, taken" '^cdb=f30f80[0-9a-f]{14} len=0 dir=none aspi=01 scsi=00' "$(grep '^cdb=f30f80' <<< "$sent")"
check "then the drive's unit attention (6/29/00), to the tool or to the kernel's poll" 'scsi=02 sense=6/29/00' \
  "$(sed -n '/^cdb=f30f80/,$p' <<< "$sent")"
check "varnok.exe ends as updated: exit status 0" '(^|
)exit=0$' "$out"
RA7D=$(printf 'RA7D' | od -An -tx1 | tr -d ' \n')
check "the drive now carries RA7D, seen through Wine" "cdb=120000002400 ok=1 status=00 .*data=05.*$RA7D\$" \
  "$(wrun "\\\\.\\H: after the update" "$WPROBE" '\\.\H:' 120000002400:36 | grep '^cdb=12')"
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

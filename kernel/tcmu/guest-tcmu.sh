# Sourced by kernel/guest.sh with --tcmu: the emulated RPX-650 behind the
# kernel's SCSI target. A TCMU backstore (target_core_user) whose ring
# tcmu_drive serves with the emulated drive's core, put on a tcm_loop SCSI
# host through configfs; then the sg layer and the real tool reach it through
# SG_IO like any local drive. tcmu_drive logs every command the kernel hands
# it to $OUT/tcmu.log.
echo "guest: the emulated drive behind the kernel's SCSI target, at uptime $(uptime_s) s"
modprobe -a target_core_user tcm_loop || echo "guest: no target modules"
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
C=/sys/kernel/config/target
STORE=$C/core/user_1/rpx
PORT=$C/loopback/naa.5001405a7d000001/tpgt_1
mkdir -p "$STORE"
echo -n "dev_config=varnok/rpx,dev_size=2097152,hw_block_size=2048" > "$STORE/control"
echo 1 > "$STORE/enable"
check "the kernel has a TCMU backstore for the drive" 'varnok/rpx' "$(cat /sys/class/uio/*/name 2> /dev/null)"

cat > /tmp/rpx.conf << 'EOF2'
adapter 0 targets 8
drive rpx 0 0 vendor "VEM" product "RPX-650 DVD-RW" revision RA6K
set rpx new-revision RA7D
EOF2
coproc TCMU_RUN { VARNOK_EMU_CONFIG=/tmp/rpx.conf "$DIR/build/kernel-bin/tcmu_drive" varnok/rpx \
  "$DIR/build/emu/wnaspi32.so" "$OUT/tcmu.log" 2> "$OUT/tcmu.err"; }
read -r ready <&"${TCMU_RUN[0]}"
check "tcmu_drive serves the ring" '^ready$' "${ready:-}"

mkdir -p "$PORT/lun/lun_0"
echo -n naa.5001405a7d000002 > "$PORT/nexus"
ln -s "$STORE" "$PORT/lun/lun_0/rpx"
udevadm settle --timeout=60
scan=$(echo scan | probe)
echo "$scan"
T=$(sed -n 's/^adapter \([0-9]*\) .*name=tcm_loopback.*/\1/p' <<< "$scan")
check "the sg layer finds a tcm_loop adapter" '^[0-9]+$' "$T"
check "with a CD/DVD drive at id 1, tcm_loop's target (the device type from the drive's own INQUIRY)" "device $T:1:0 type=5" "$scan"
for sg in /sys/class/scsi_generic/*; do
  if [ "$(cat "$sg/device/vendor" 2> /dev/null)" = VEM ]; then
    check "udev gives it to group cdrom like any CD/DVD drive" '^660:cdrom$' "$(stat -c '%a:%G' "/dev/${sg##*/}")"
  fi
done

out=$(probe << EOF2
exec $T 1 0 in 36 120000002400000000000000
exec $T 1 0 in 84 f30e02000000000000000000
exec $T 1 0 in 4 f30e10000000000000000000
exec $T 1 0 in 128 f30f02000000070080000000
EOF2
)
echo "$out"
mapfile -t r <<< "$out"
check "INQUIRY through SG_IO and the target: the emulated drive's identification" \
  '^status=01 .* data=0580.{12}56454d2020202020' "${r[0]}"
check "and its revision RA6K" '5241364b$' "${r[0]}"
check "the vendor command 0xF3 passes through the target to the drive (drive information)" '^status=01 ' "${r[1]}"
check "the flash size (0xF3 0E 10): 2 MiB" '^status=01 .* data=00200000$' "${r[2]}"
check "parameter page 7 (0xF3 0F 02)" '^status=01 ' "${r[3]}"

for e in scsi_dispatch_cmd_start scsi_dispatch_cmd_done; do echo 1 > /sys/kernel/tracing/events/scsi/$e/enable; done
echo > /sys/kernel/tracing/trace
# The whole update, unattended, through the kernel: the tool on the sg layer,
# SG_IO, tcm_loop, the target, the TCMU ring, tcmu_drive, the emulated drive.
# Run by a user in group cdrom: no root, no capability.
win=$(CANCEL=0 tool "$MEMBER:$MEMBER,$CDROM" /au)
echo "$win"
check "the real tool lists the emulated drive last, through SG_IO" \
  '^combo cbDrv shown current=4 items=(QEMU[^|]*\|){4}VEM +RPX-650 DVD-RW +RA6K$' "$(grep '^combo' <<< "$win" | head -1)"
check "and shows its revision" '^label labBefore shown text=RA6K$' "$(grep '^label labBefore' <<< "$win" | head -1)"
sent=$(sed -n '/^cdb=f30e02/,$p' "$OUT/tcmu.log")
check "/au: 52 flash writes of 32 KiB reach the drive" '^52 52$' \
  "$(grep -c '^cdb=f30f82' <<< "$sent") $(grep '^cdb=f30f82' <<< "$sent" | grep -c 'len=32768 dir=out aspi=01 scsi=00')"
check "then the commit, taken" '^cdb=f30f80[0-9a-f]{14} len=0 dir=none aspi=01 scsi=00' "$(grep '^cdb=f30f80' <<< "$sent")"
check "then the drive's unit attention (6/29/00) reaches the tool" 'scsi=02 sense=6/29/00' "$(sed -n '/^cdb=f30f80/,$p' <<< "$sent")"
check "the tool ends as updated (exit status 0, no box in /au)" '^exit=0$' "$(grep -E '^(exit|box)' <<< "$win" | tr '\n' ' ' | sed 's/ $//')"
out=$(echo "exec $T 1 0 in 36 120000002400000000000000" | probe)
check "the drive now carries RA7D" '52413744$' "$out"
for e in scsi_dispatch_cmd_start scsi_dispatch_cmd_done; do echo 0 > /sys/kernel/tracing/events/scsi/$e/enable; done
grep scsi_dispatch_cmd_ /sys/kernel/tracing/trace > "$OUT/tcmu-trace.txt"

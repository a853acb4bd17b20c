# Sourced by kernel/guest.sh with --tcmu: the emulated RPX-650 behind the
# kernel's SCSI target. A TCMU backstore (target_core_user) whose ring
# tcmu_drive serves with the emulated drive's core, put on a tcm_loop SCSI
# host through configfs; then the sg layer and the real tool reach it through
# SG_IO like any local drive. tcmu_drive logs every command the kernel hands
# it to $OUT/tcmu.log.
echo "guest: the emulated drive behind the kernel's SCSI target, at uptime $(uptime_s) s"
source "$DIR/kernel/tcmu/drive-up.sh"
scan=$(echo scan | probe)
echo "$scan"
T=$(sed -n 's/^adapter \([0-9]*\) .*name=tcm_loopback.*/\1/p' <<< "$scan")
check "the sg layer finds a tcm_loop adapter" '^[0-9]+$' "$T"
check "with a CD/DVD drive at id 1, tcm_loop's target (the device type from the drive's own INQUIRY)" "device $T:1:0 type=5" "$scan"
VEM_NODE=""
for sg in /sys/class/scsi_generic/*; do
  if [[ $(cat "$sg/device/vendor" 2> /dev/null) == "VEM "* ]]; then
    VEM_NODE=/dev/${sg##*/}
    check "udev gives it to group cdrom like any CD/DVD drive" '^660:cdrom$' "$(stat -c '%a:%G' "$VEM_NODE")"
  fi
done
check "the drive has an sg node" '^/dev/sg[0-9]+$' "$VEM_NODE"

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

# The real tool's drive list through SG_IO (a run without "/au" and without
# a display prints it): the four QEMU drives, then the emulated drive with
# its revision, the one an update would take.
list=$(tool "$MEMBER:$MEMBER,$CDROM")
echo "$list"

# Another program during the update. The tool is held at its first flash
# write, after the sg layer has opened the drive's node for it and before the
# write goes to the kernel (kernel/flash_gate.cpp), for as long as the checks
# take. Meanwhile a program's exclusive open is refused, the sg layer in
# another process lists the drive as busy with its node, the tool started
# by another user lists it as busy, and the kernel polls the drive. An
# exclusive open that waits gets the node only once the tool has ended.
GATE_DIR=/tmp/gate
mkdir -p "$GATE_DIR"
mkfifo -m 666 "$GATE_DIR/ready" "$GATE_DIR/go"
install -m 666 /dev/null "$GATE_DIR/sent"
chmod 755 "$GATE_DIR"
polls() { grep -c '^cdb=4a' "$OUT/tcmu.log"; }
(
  read -r _ < "$GATE_DIR/ready"
  python3 - "$VEM_NODE" << 'EOF3'
import errno, os, sys
try:
    os.close(os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK | os.O_EXCL))
    print("exclusive open: opened")
except OSError as e:
    print("exclusive open:", errno.errorcode[e.errno])
EOF3
  echo "scan; exec $T 1 0 in 36 120000002400000000000000" | tr ';' '\n' | probe | grep -E "^(device $T:1:0|status)"
  tool root 2> /dev/null | grep "adapter $T target 1 "
  before=$(polls)
  polled() { [ "$(polls)" -gt "$before" ]; }
  waitfor 60 polled && echo "polled while held"
  # It notes how many requests the tool had made (the gate counts them) the
  # moment it has the node.
  python3 - "$VEM_NODE" "$GATE_DIR/sent" << 'EOF3' &
import os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_EXCL)
with open(sys.argv[2]) as sent:
    lines = sent.read().split()
print("waiting exclusive open: got it, tool requests then:", lines[-1] if lines else 0, flush=True)
os.close(fd)
EOF3
  waiting=$!
  echo go > "$GATE_DIR/go"
  wait "$waiting"
) > /tmp/other-program.log 2>&1 &
OTHER=$!

for e in scsi_dispatch_cmd_start scsi_dispatch_cmd_done; do echo 1 > /sys/kernel/tracing/events/scsi/$e/enable; done
echo > /sys/kernel/tracing/trace
# The whole update, unattended, through the kernel: the tool on the sg layer,
# SG_IO, tcm_loop, the target, the TCMU ring, tcmu_drive, the emulated drive.
# Run by a user in group cdrom: no root, no capability. The kernel polls the
# drive all along, as on a desktop.
win=$(CANCEL=0 GATE=$GATE_DIR tool "$MEMBER:$MEMBER,$CDROM" /au)
echo "$win"
# Should the tool never have reached its first flash write, nothing lets the
# other program go on.
other_done() { ! kill -0 "$OTHER" 2> /dev/null; }
waitfor 60 other_done || kill "$OTHER"
other=$(cat /tmp/other-program.log)
echo "$other"
check "during the update another program's exclusive open of the drive is refused (EBUSY)" \
  '^exclusive open: EBUSY$' "$(grep '^exclusive open' <<< "$other")"
check "the sg layer in another program lists the drive, busy, and names its node" \
  "^device $T:1:0 type=5 status=04 hastat=00 targstat=08 .* data=$(printf '%s' "$VEM_NODE" | od -An -tx1 | tr -d ' \n')00" \
  "$(grep -E '^(device|status)' <<< "$other" | tr '\n' ' ')"
check "and the tool, started meanwhile, lists the drive as busy, with its node" \
  "^[0-9]  adapter $T target 1  \\(busy: $VEM_NODE is held by another program\\)  no: busy, another program holds it\$" \
  "$(grep "adapter $T target 1 " <<< "$other")"
check "an exclusive open that waits gets the drive after the tool's last request" \
  "^waiting exclusive open: got it, tool requests then: $(tail -n 1 "$GATE_DIR/sent")\$" \
  "$(grep '^waiting' <<< "$other")"
check "the real tool lists the emulated drive last, through SG_IO" \
  "^(QEMU\\|){4}4  adapter $T target 1  VEM RPX-650 DVD-RW  revision RA6K  yes: the update writes RA7D to it\$" \
  "$(grep '^[0-9]  adapter' <<< "$list" | sed 's/^[0-3]  adapter .*QEMU.*/QEMU|/' | tr -d '\n')"
check "and counts five drives in all" '^Release RA7D; drives found: 5$' \
  "$(grep '^Release' <<< "$list")"
sent=$(sed -n '/^cdb=f30e02/,$p' "$OUT/tcmu.log")
check "/au: 52 flash writes of 32 KiB reach the drive" '^52 52$' \
  "$(grep -c '^cdb=f30f82' <<< "$sent") $(grep '^cdb=f30f82' <<< "$sent" | grep -c 'len=32768 dir=out aspi=01 scsi=00')"
check "then the commit, taken" '^cdb=f30f80[0-9a-f]{14} len=0 dir=none aspi=01 scsi=00' "$(grep '^cdb=f30f80' <<< "$sent")"
check "then the drive's unit attention (6/29/00), to the tool or to the kernel's poll" 'scsi=02 sense=6/29/00' "$(sed -n '/^cdb=f30f80/,$p' <<< "$sent")"
echo "guest: the kernel polled the drive $(sed -n '/^cdb=f30f82/,/^cdb=f30f80/p' <<< "$sent" | grep -c '^cdb=4a') times during the flash writes"
check "the kernel polls the drive (GET EVENT STATUS NOTIFICATION) while the tool holds it" '^polled while held$' \
  "$(grep '^polled' <<< "$other")"
check "the tool ends as updated (exit status 0, no box in /au)" '^exit=0$' "$(grep -E '^(exit|box)' <<< "$win" | tr '\n' ' ' | sed 's/ $//')"
out=$(echo "exec $T 1 0 in 36 120000002400000000000000" | probe)
check "the drive now carries RA7D" '52413744$' "$out"
for e in scsi_dispatch_cmd_start scsi_dispatch_cmd_done; do echo 0 > /sys/kernel/tracing/events/scsi/$e/enable; done
grep scsi_dispatch_cmd_ /sys/kernel/tracing/trace > "$OUT/tcmu-trace.txt"

# --- the shipped program, whose image is the build's stand-in ---------------------
# A fresh emulated drive at RA6K (a second TCMU backstore) takes the place
# of the updated one at id 1, so it is the only drive the release fits. It
# keeps its state in a folder, so that when its handler is killed and started
# again (kernel/tcmu/drive-faults.sh) it powers up as a real drive does.
rm "$PORT/lun/lun_0/rpx"
rmdir "$PORT/lun/lun_0"
STORE2=$C/core/user_2/demo
mkdir -p "$STORE2"
echo -n "dev_config=varnok/demo,dev_size=2097152,hw_block_size=2048" > "$STORE2/control"
echo 1 > "$STORE2/enable"
mkdir -m 700 /tmp/demo-state
cat /tmp/rpx.conf - > /tmp/demo.conf << 'EOF2'
state /tmp/demo-state
EOF2
demo_ready() { grep -q '^ready$' /tmp/tcmu-demo.ready; }
demo_drive_up() {  # starts the second backstore's handler
  VARNOK_EMU_CONFIG=/tmp/demo.conf "$BUILD/kernel-bin/tcmu_drive" varnok/demo "$BUILD/emu/wnaspi32.so" \
    "$OUT/tcmu-demo.log" > /tmp/tcmu-demo.ready 2>> "$OUT/tcmu-demo.err" &
  TCMU_DEMO_PID=$!
  waitfor 60 demo_ready || echo "guest: the second tcmu_drive did not start"
}
demo_drive_up
mkdir -p "$PORT/lun/lun_0"
ln -s "$STORE2" "$PORT/lun/lun_0/demo"
udevadm settle --timeout=60
check "the fresh drive is there, at RA6K" '5241364b$' "$(echo "exec $T 1 0 in 36 120000002400000000000000" | probe)"
# The shipped program itself carries the stand-in image, which it refuses
# to write through any layer but the emulated one.
win=$(CANCEL=0 TOOL=$BIN/varnok tool "$MEMBER:$MEMBER,$CDROM" /au)
echo "$win"
check "STAND-IN: the shipped program through the sg layer refuses: a demonstration image, status 13" \
  '^demonstration image exit=13$' "$(grep -o -e 'demonstration image' -e '^exit=.*' <<< "$win" | sort -u | tr '\n' ' ' | sed 's/ $//')"
check "STAND-IN: and writes nothing to the drive" '^0$' "$(grep -c -E '^cdb=f30f(01|80|82)' "$OUT/tcmu-demo.log")"

source "$DIR/kernel/tcmu/drive-faults.sh"

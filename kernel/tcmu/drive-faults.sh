# Sourced by kernel/tcmu/guest-tcmu.sh after the stand-in's refusal: the
# second emulated drive (backstore $STORE2 at lun 0, handler demo_drive_up,
# state in /tmp/demo-state, fallback mode boot) is reset, set offline and
# taken away while the test release updates it, as a bus, an administrator
# or a hot-unplug would do it. Each time the tool is held at a flash write
# (kernel/flash_gate.cpp) while it happens.
echo "guest: a drive reset, set offline and taken away, at uptime $(uptime_s) s"
FAULTS_START=$(uptime_s)
INQUIRY=120000002400000000000000

demo_node() {  # the emulated drive's sg node
  local sg
  for sg in /sys/class/scsi_generic/*; do
    if [[ $(cat "$sg/device/vendor" 2> /dev/null) == "VEM "* ]]; then
      echo "/dev/${sg##*/}"
      return 0
    fi
  done
  return 1
}
inquiry() { echo "exec $T 1 0 in 36 $INQUIRY" | probe; }
# gate NAME: a folder with the FIFOs the held tool and the test meet at
gate() {
  mkdir -p "/tmp/gate-$1"
  mkfifo -m 666 "/tmp/gate-$1/ready" "/tmp/gate-$1/go"
  chmod 755 "/tmp/gate-$1"
  echo "/tmp/gate-$1"
}
drive_log_mark() { wc -l < "$OUT/tcmu-demo.log"; }
writes_since() { tail -n "+$(($1 + 1))" "$OUT/tcmu-demo.log" | grep '^cdb=f30f82'; }
ending() { grep -E '^(Error 911!|exit=)' <<< "$1" | tr '\n' ' ' | sed 's/ $//'; }
NODE=$(demo_node)
HCTL=$(basename "$(readlink -f "/sys/class/scsi_generic/${NODE#/dev/}/device")")
SR=$(ls "/sys/class/scsi_generic/${NODE#/dev/}/device/block")

# --- a device reset during the transfer -------------------------------------------
# Held at its 26th flash write, the kernel resets the drive (SG_SCSI_RESET of
# the device through its block node: a LOGICAL UNIT RESET through tcm_loop),
# and the target answers the next command in the drive's place with a unit
# attention, 6/29/03 (bus device reset). The kernel's polling of this drive
# is off meanwhile, so that next command is the tool's held write, not a
# poll that would take the unit attention first.
poll=$(cat "/sys/block/$SR/events_poll_msecs")
echo 0 > "/sys/block/$SR/events_poll_msecs"
G=$(gate reset)
mkfifo -m 600 "$G/done"
(
  read -r _ < "$G/ready"
  python3 - "/dev/$SR" "$G/go" "$G/done" << 'EOF3'
import fcntl, os, struct, sys
SG_SCSI_RESET, SG_SCSI_RESET_DEVICE = 0x2284, 1
# Closing the block node sends the drive a command of the kernel's own
# (ALLOW MEDIUM REMOVAL), which would take the unit attention: the node stays
# open until the tool has ended.
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
try:
    fcntl.ioctl(fd, SG_SCSI_RESET, struct.pack("i", SG_SCSI_RESET_DEVICE))
    print("device reset: done", flush=True)
except OSError as e:
    print("device reset:", e.strerror, flush=True)
with open(sys.argv[2], "w") as go:
    go.write("go\n")
with open(sys.argv[3]) as done:
    done.read()
os.close(fd)
EOF3
) > /tmp/reset.log 2>&1 &
RESETTER=$!
mark=$(drive_log_mark)
for e in scsi_dispatch_cmd_start scsi_dispatch_cmd_done; do echo 1 > /sys/kernel/tracing/events/scsi/$e/enable; done
echo > /sys/kernel/tracing/trace
win=$(CANCEL=0 GATE=$G GATE_AT=26 tool "$MEMBER:$MEMBER,$CDROM" /au)
timeout 10 sh -c 'echo done > "$1"' _ "$G/done" || kill "$RESETTER" 2> /dev/null
wait "$RESETTER"
for e in scsi_dispatch_cmd_start scsi_dispatch_cmd_done; do echo 0 > /sys/kernel/tracing/events/scsi/$e/enable; done
grep scsi_dispatch_cmd_ /sys/kernel/tracing/trace > "$OUT/reset-trace.txt"
echo "$poll" > "/sys/block/$SR/events_poll_msecs"
echo "$win"
check "a device reset while the tool is held at its 26th flash write" '^device reset: done$' "$(cat /tmp/reset.log)"
# 0x0C8000: the 26th write's flash address.
check "the 26th write meets the unit attention (CHECK CONDITION) and, sent again, is taken" \
  '^SAM_STAT_CHECK_CONDITION SAM_STAT_GOOD $' \
  "$(grep 'scsi_dispatch_cmd_done.*raw=f3 0f 82 00 00 0c 80 00 ' "$OUT/reset-trace.txt" | grep -o 'SAM_STAT_[A-Z_]*' | tr '\n' ' ')"
sent=$(writes_since "$mark")
check "the drive takes each of the 52 flash writes once: the one met by the unit attention never reached it" \
  '^52 52$' "$(grep -c . <<< "$sent") $(sort -u <<< "$sent" | grep -c .)"
check "a reset during the transfer: the tool ends as updated (exit status 0)" '^exit=0$' "$(ending "$win")"
check "and the drive carries RA7D" '52413744$' "$(inquiry)"

# --- a fresh drive -------------------------------------------------------------------
# The handler is killed and started again on the same backstore, its state
# emptied: a new drive at RA6K, while the kernel keeps polling the lun. What
# the kernel queued on the ring meanwhile goes back to it (BUSY) at the new
# handler's ring reset, never to the new drive.
kill -9 "$TCMU_DEMO_PID"
wait "$TCMU_DEMO_PID" 2> /dev/null
rm -f /tmp/demo-state/*
demo_drive_up
check "a handler started again resets the ring before it serves it" '^ring reset: ' \
  "$(grep '^ring ' "$OUT/tcmu-demo.log" | tail -n 1)"
check "a fresh drive at RA6K" '5241364b$' "$(inquiry)"

# --- the device set offline mid-update ---------------------------------------------
G=$(gate offline)
(
  read -r _ < "$G/ready"
  echo offline > "/sys/class/scsi_device/$HCTL/device/state"
  echo go > "$G/go"
) &
HOLDER=$!
mark=$(drive_log_mark)
win=$(CANCEL=0 GATE=$G GATE_AT=17 tool "$MEMBER:$MEMBER,$CDROM" /au)
wait "$HOLDER"
state=$(cat "/sys/class/scsi_device/$HCTL/device/state")
echo running > "/sys/class/scsi_device/$HCTL/device/state"
echo "$win"
check "the device set offline at the 17th flash write: \"Error 911!\", exit status 20" \
  '^Error 911! Please contact your vendor! exit=20$' "$(ending "$win")"
check "after 16 flash writes, with the device offline" '^16 offline$' "$(writes_since "$mark" | grep -c .) $state"

# --- the drive taken away at a flash write, and back ---------------------------------
# Held at its 17th flash write, the lun is taken off the SCSI host (as a
# hot-unplug does): the held write meets a device that is gone. The drive
# then loses its power (its handler killed): it keeps its flash, with writes
# no commit followed, and powers up in its boot mode when its handler starts
# again. Then the lun comes back, and the command the line under the ending's
# box names, run as printed, brings the drive to RA7D.
G=$(gate away)
(
  read -r _ < "$G/ready"
  rm "$PORT/lun/lun_0/demo"
  rmdir "$PORT/lun/lun_0"
  gone() { [ ! -e "/sys/bus/scsi/devices/$HCTL" ]; }
  waitfor 60 gone && echo "the drive is gone"
  uptime_s > /tmp/away.at
  echo go > "$G/go"
) > /tmp/away.log 2>&1 &
HOLDER=$!
mark=$(drive_log_mark)
win=$(CANCEL=0 GATE=$G GATE_AT=17 tool "$MEMBER:$MEMBER,$CDROM" /au)
ended=$(uptime_s)
wait "$HOLDER"
echo "$win"
echo "guest: the tool ended $(awk -v a="$(cat /tmp/away.at)" -v b="$ended" 'BEGIN { print b - a }') s after the drive had gone"
check "the lun taken off the host while the tool is held at its 17th flash write" '^the drive is gone$' \
  "$(cat /tmp/away.log)"
check "the drive gone at a flash write: the tool ends with \"Error 911!\", exit status 20" \
  '^Error 911! Please contact your vendor! exit=20$' "$(ending "$win")"
check "after 16 flash writes" '^16$' "$(writes_since "$mark" | grep -c .)"
advised=$(sed -n 's/.*first run \(.*\) with the same rights as this program.*/\1/p' <<< "$win" | head -n 1)
check "the advice names the update program beside the tool" "^$REL/varnok /au\$" "$advised"
kill -9 "$TCMU_DEMO_PID"
wait "$TCMU_DEMO_PID" 2> /dev/null
demo_drive_up
mkdir -p "$PORT/lun/lun_0"
ln -s "$STORE2" "$PORT/lun/lun_0/demo"
udevadm settle --timeout=60
NODE=$(demo_node)
check "the lun back on the host: the drive has an sg node again, for group cdrom" '^/dev/sg[0-9]+ 660:cdrom$' \
  "$NODE $(stat -c '%a:%G' "$NODE" 2> /dev/null)"
data=$(inquiry | sed -n 's/^status=01 .* data=//p')
echo "guest: the drive came back as \"$(printf '%b' "$(sed 's/../\\x&/g' <<< "${data:16}")")\""
# The revision "BOOT": the drive's fallback is boot mode.
check "powered up after the interrupted update, it reports its boot mode" '^424f4f54$' "${data:64:8}"
read -r -a command <<< "$advised"
win=$(CANCEL=0 TOOL=${command[0]} tool "$MEMBER:$MEMBER,$CDROM" "${command[@]:1}")
echo "$win"
check "the advised command, $advised, ends with 0" '^exit=0$' "$(ending "$win")"
check "and the drive carries RA7D" '52413744$' "$(inquiry)"
echo "guest: the drive's faults took $(awk -v a="$FAULTS_START" -v b="$(uptime_s)" 'BEGIN { print b - a }') s"

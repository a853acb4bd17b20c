#!/bin/bash
# The kernel test inside the virtual machine (PID 1, root, the host's
# userland read-only). Loads the SCSI drivers, lets udev set the rights of the
# sg nodes as on a Debian machine, then runs the sg layer through sg_probe and
# the real tool through the window probe, as root, as a user without rights
# and as a user in group cdrom. Ejects and unplugs drives through the host
# (lines on the control port /dev/ttyS1, answered once the qemu monitor has
# done it). Ends with "N passed, N failed" and powers the machine off.
set -u
DIR=/run/project  # the project's folder, put there by /init
BUILD=/run/build  # and the build folder whose programs run
TCMU=$(tr ' ' '\n' < /proc/cmdline | sed -n 's/^varnok.tcmu=//p')
OUT=/tmp/out
BIN=$BUILD/bin
PROBE=$BUILD/kernel-bin/sg_probe
WINDOW_PROBE=$BUILD/kernel-bin/libwindow_probe.so
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8
mkdir -p "$HOME"
exec > >(tee "$OUT/guest.log" > /dev/console) 2>&1
TEE=$!

PASSED=0
FAILED=0
uptime_s() { cut -d' ' -f1 /proc/uptime; }
echo "guest: started at uptime $(uptime_s) s"

# check WHAT REGEX TEXT: one test result.
check() {
  if [[ $3 =~ $2 ]]; then
    PASSED=$((PASSED + 1))
    echo "ok    $1"
  else
    FAILED=$((FAILED + 1))
    echo "FAIL  $1"
    echo "      wanted /$2/ in:"
    sed 's/^/      | /' <<< "$3"
  fi
}

finish() {
  echo "guest: done at uptime $(uptime_s) s"
  echo "$PASSED passed, $FAILED failed"
  echo "$PASSED $FAILED" > "$OUT/result"
  sync
  # What the test started in the background would keep the log's pipe open.
  [ -n "${TCMU_RUN_PID:-}" ] && kill "$TCMU_RUN_PID" 2> /dev/null
  [ -n "${TCMU_DEMO_PID:-}" ] && kill "$TCMU_DEMO_PID" 2> /dev/null
  udevadm control --exit 2> /dev/null
  exec 1>&- 2>&-
  (sleep 20 && echo o > /proc/sysrq-trigger) &  # should anything still hold it
  wait "$TEE"
  sync
  echo o > /proc/sysrq-trigger
  sleep 60  # PID 1 must not end before the power goes
}

# The host's helper on the other end of the control port.
stty -F /dev/ttyS1 raw -echo
exec 3<> /dev/ttyS1
host() {
  echo "$*" >&3
  local reply
  read -r reply <&3
  echo "host: $* -> $reply"
}

# waitfor SECONDS COMMAND...: until the command succeeds (the kernel's own
# reaction to a hot-unplug has nothing else to wait on).
waitfor() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

probe() { "$PROBE" "$BIN/wnaspi32.so"; }
as_user() {  # as_user UID GROUPS COMMAND...: a plain user, no capabilities
  local uid=$1 groups=$2
  shift 2
  mkdir -p "/tmp/run-$uid"
  chown "$uid:$uid" "/tmp/run-$uid"
  chmod 700 "/tmp/run-$uid"
  XDG_RUNTIME_DIR=/tmp/run-$uid HOME=/tmp/run-$uid setpriv --reuid "$uid" --regid "$uid" \
    --groups "$groups" --inh-caps=-all -- "$@"
}

# The real tool on the offscreen platform, which is a run without a display:
# it prints the drive list (without "/au") and each box on stderr, one line
# each, and builds no window; prints that output (and what the window probe
# saw, which is nothing of the tool's own since it runs on the console). With GATE (a folder
# with the FIFOs ready and go) the tool waits at its first flash write (the
# GATE_AT-th with that) until the test lets it go (kernel/flash_gate.cpp).
tool() {
  local log=/tmp/window-$RANDOM.log
  local who=$1
  shift
  touch "$log"
  chmod 666 "$log"
  local run=(env QT_QPA_PLATFORM=offscreen VARNOK_WINDOW_LOG="$log" VARNOK_WINDOW_CANCEL="${CANCEL:-1}"
    LD_PRELOAD="$WINDOW_PROBE${GATE:+ $BUILD/kernel-bin/libflash_gate.so}" VARNOK_FLASH_GATE="${GATE:-}"
    VARNOK_FLASH_GATE_AT="${GATE_AT:-1}"
    timeout 300 "${TOOL:-$REL/varnok}" "$@")
  local start=$(uptime_s)
  case $who in
    root) mkdir -p -m 700 /tmp/run-0 && XDG_RUNTIME_DIR=/tmp/run-0 "${run[@]}" 2>&1 ;;
    *) as_user "${who%%:*}" "${who#*:}" "${run[@]}" 2>&1 ;;
  esac
  echo "exit=$?" >> "$log"
  echo "guest: the tool ran $(awk -v a="$start" -v b="$(uptime_s)" 'BEGIN { print b - a }') s as $who" >&2
  cat "$log"
}

# --- drivers -----------------------------------------------------------------
# The kernel's modules are those of the unpacked package on /run/kernel, for
# our modprobe and for the kernel's own module requests alike.
KROOT=/run/kernel
modprobe() { command modprobe -d "$KROOT" "$@"; }
printf '#!/bin/sh\nexec /sbin/modprobe -d %s "$@"\n' "$KROOT" > /run/modprobe
chmod 755 /run/modprobe
echo /run/modprobe > /proc/sys/kernel/modprobe
# As on a desktop: Debian's udev rules turn on the kernel's media polling of
# CD/DVD drives (every 2 s), which sends them GET EVENT STATUS NOTIFICATION
# and TEST UNIT READY of its own, also while the tool writes one.
echo 2000 > /sys/module/block/parameters/events_dfl_poll_msecs
modprobe -a virtio_scsi sd_mod sr_mod sg ahci || echo "modprobe failed"
echo "guest: drivers loaded at uptime $(uptime_s) s"

# udev as on a Debian machine: its rules give CD/DVD sg nodes to group cdrom.
mkdir -p /run/udev
if /lib/systemd/systemd-udevd --daemon 2> /tmp/udevd.err; then
  udevadm trigger --action=add --subsystem-match=scsi_generic --subsystem-match=block
  udevadm settle --timeout=120
else
  echo "guest: udevd did not start: $(cat /tmp/udevd.err)"
fi
echo "guest: udev settled at uptime $(uptime_s) s"
for sg in /sys/class/scsi_generic/*; do
  n=${sg##*/}
  echo "guest: $n $(basename "$(readlink -f "$sg/device")") type $(cat "$sg/device/type") $(stat -c '%A %U:%G' /dev/$n)"
done
rights=""
for sg in /sys/class/scsi_generic/*; do
  rights+="${sg##*/}:$(cat "$sg/device/type"):$(stat -c '%a:%G' "/dev/${sg##*/}") "
done
check "udev gives every CD/DVD sg node to group cdrom, read-write" '^([^ ]+:(5:660:cdrom|0:[0-7]+:[a-z]+) )+$' "$rights"

# With --wine, Windows programs under Wine take the drives instead.
if [ -n "$(tr ' ' '\n' < /proc/cmdline | sed -n 's/^varnok.wine=//p')" ]; then
  source "$DIR/kernel/guest_wine.sh"
  finish
fi

# --- the sg layer's scan --------------------------------------------------------
scan=$(echo scan | probe)
echo "$scan"
names=$(sed -n 's/^adapter \([0-9]*\) .*name=\([^ ]*\).*/\2/p' <<< "$scan" | tr '\n' ' ')
check "three adapters: virtio-scsi, then the two AHCI ports with a drive" '^virtio_scsi ahci ahci $' "$names"
V=$(sed -n 's/^adapter \([0-9]*\) .*name=virtio_scsi.*/\1/p' <<< "$scan")
A1=$(sed -n 's/^adapter \([0-9]*\) .*name=ahci.*/\1/p' <<< "$scan" | sed -n 1p)
A2=$(sed -n 's/^adapter \([0-9]*\) .*name=ahci.*/\1/p' <<< "$scan" | sed -n 2p)
devices=$(grep '^device' <<< "$scan" | tr '\n' ' ')
check "scan: every device at its id and lun with its type" \
  "^device $V:0:0 type=5 device $V:1:0 type=5 device $V:2:1 type=5 device $V:3:0 type=0 device $V:4:0 type=5 device $A1:0:0 type=5 device $A2:0:0 type=5 \$" \
  "$devices"
check "support info: 3 adapters, SS_COMP" '^support count=3 status=01' "$scan"
check "adapter inquiry: 8 targets, 3 adapters, manager LINUX_SG" 'adapter 0 status=01 name=virtio_scsi manager=LINUX_SG targets=8 count=3' "$scan"

# --- every request kind, on virtio-scsi and on SATA ATAPI ----------------------
INQ=120000002400000000000000
TUR=000000000000000000000000
READCAP=250000000000000000000000
READ1=280000000000000001000000
WRITE1=2a0000000000000001000000
DRIVE_INFO=f30e02000000000000540000  # the drive information read of the RPX-650
out=$(probe <<EOF2
inquiry $V
inquiry 3
type $V 0 0
type $V 3 0
type $V 2 0
type $V 2 1
type $V 5 0
type 7 0 0
kind 7
exec $V 0 0 none 0 $TUR
exec $V 0 0 none 0 $TUR
exec $V 0 0 none 0 $TUR
EOF2
)
echo "$out"
mapfile -t r <<< "$out"
check "adapter inquiry of adapter 0" '^status=01 name=virtio_scsi targets=8 count=3$' "${r[0]}"
check "adapter inquiry beyond the count: SS_INVALID_HA" '^status=81' "${r[1]}"
check "device type of a CD" '^status=01 type=5$' "${r[2]}"
check "device type of the disk" '^status=01 type=0$' "${r[3]}"
check "device type at lun 0 where only lun 1 is: SS_NO_DEVICE" '^status=82' "${r[4]}"
check "device type at lun 1" '^status=01 type=5$' "${r[5]}"
check "device type of an empty id: SS_NO_DEVICE" '^status=82' "${r[6]}"
check "device type on a missing adapter: SS_INVALID_HA" '^status=81' "${r[7]}"
check "unknown request kind: SS_INVALID_CMD" '^status=80 stored=80$' "${r[8]}"
check "TEST UNIT READY with a medium ends good (after any unit attention)" '^status=01 hastat=00 targstat=00' "${r[11]}"

for drive in "virtio-scsi:$V 0" "SATA ATAPI:$A1 0"; do
  what=${drive%%:*}
  at=${drive#*:}
  out=$(probe <<EOF2
exec $at 0 in 36 $INQ
exec $at 0 none 0 $TUR
exec $at 0 none 0 $TUR
exec $at 0 in 8 $READCAP
exec $at 0 in 2048 $READ1
exec $at 0 in 84 $DRIVE_INFO
exec $at 0 in 84 $DRIVE_INFO 0
exec $at 0 both 36 $INQ
exec $at 0 none 0 -
EOF2
)
  echo "$out"
  mapfile -t r <<< "$out"
  check "$what: INQUIRY reads the drive's identification" '^status=01 hastat=00 targstat=00 .* data=05.{14}51454d5520' "${r[0]}"
  check "$what: TEST UNIT READY with a medium" '^status=01 hastat=00 targstat=00' "${r[2]}"
  check "$what: READ CAPACITY" '^status=01 .* data=000003ff00000800$' "${r[3]}"
  check "$what: READ(10) of block 1 brings the medium's bytes" '^status=01 .* data=(4b)+$' "${r[4]}"
  check "$what: a vendor command reaches the drive, which refuses it (5/20/00)" \
    '^status=04 hastat=00 targstat=02 sense=[7f]0..05.{18}2000' "${r[5]}"
  check "$what: no sense asked, none delivered" '^status=04 hastat=00 targstat=02 sense=0{36} ' "${r[6]}"
  check "$what: both directions: SS_INVALID_CMD, not sent" '^status=80' "${r[7]}"
  check "$what: no CDB: SS_INVALID_CMD" '^status=80' "${r[8]}"
done

out=$(probe <<EOF2
exec $V 1 0 none 0 $TUR
exec $V 1 0 none 0 $TUR
exec $A2 0 0 none 0 $TUR
exec $A2 0 0 none 0 $TUR
exec $V 3 0 out 512 $WRITE1
exec $V 3 0 in 512 $READ1
exec $V 2 1 in 36 $INQ
exec $V 2 0 in 36 $INQ
EOF2
)
echo "$out"
mapfile -t r <<< "$out"
check "virtio-scsi without medium: NOT READY, medium not present (2/3A)" '^status=04 hastat=00 targstat=02 sense=[7f]0..02.{18}3a' "${r[1]}"
check "SATA ATAPI without medium: NOT READY, medium not present (2/3A)" '^status=04 hastat=00 targstat=02 sense=[7f]0..02.{18}3a' "${r[3]}"
check "the disk takes a data-out command (WRITE(10))" '^status=01 hastat=00 targstat=00' "${r[4]}"
pattern=$(for ((i = 0; i < 96; i++)); do printf '%02x' $i; done)
check "and gives back what was written" "^status=01 .* data=$pattern\$" "${r[5]}"
check "the drive at lun 1 answers at lun 1" '^status=01 .* data=05' "${r[6]}"
check "and nothing answers at its lun 0" '^status=82' "${r[7]}"

# --- the real tool, as root ------------------------------------------------------
# A release for the test, built as a vendor builds one: the shipped program
# carries the build's stand-in image, which it writes to emulated drives
# only, so varnok-pack builds a block from a test image of our own (the
# stand-in with bytes of its own in the data area) and patches it into a
# copy of the program, beside its layer.
REL=/tmp/release
mkdir -p "$REL"
cp "$BIN/varnok" "$BIN/wnaspi32.so" "$REL/"
"$BIN/varnok-pack" --make-standin "$REL/test.bin"
printf 'varnok kernel test image' | dd of="$REL/test.bin" bs=1 seek=$((0x100000)) conv=notrunc status=none
sed 's/^image = .*/image = test.bin/' "$DIR/release/RA7D.txt" > "$REL/test.txt"
pack=$("$BIN/varnok-pack" --build "$REL/test.txt" --out "$REL/test.block" 2>&1 &&
  "$BIN/varnok-pack" --patch "$REL/varnok" "$REL/test.block" 2>&1 && "$BIN/varnok-pack" --show "$REL/varnok" 2>&1)
echo "$pack"
check "varnok-pack builds the test release and patches it into a copy of the program" 'check: ok' "$pack"
chmod -R a+rX "$REL"

mount -t tracefs tracefs /sys/kernel/tracing 2> /dev/null
# The kernel's SCSI trace: what each drive was sent and how it ended. A
# command that libata ends in its error handler (an ATAPI CHECK CONDITION)
# has a start and no done line.
for e in scsi_dispatch_cmd_start scsi_dispatch_cmd_done; do echo 1 > /sys/kernel/tracing/events/scsi/$e/enable; done
echo > /sys/kernel/tracing/trace
win=$(tool root)
for e in scsi_dispatch_cmd_start scsi_dispatch_cmd_done; do echo 0 > /sys/kernel/tracing/events/scsi/$e/enable; done
echo "$win"
# Every command that reached a drive while the tool ran (nothing else sends now).
trace=$(grep scsi_dispatch_cmd_ /sys/kernel/tracing/trace)
echo "$trace" > "$OUT/tool-trace.txt"
items=$(sed -n 's/^[0-9]  adapter [0-9]* target [0-9]*  \(.*\)  revision \(.*\)  no: .*/\1 \2/p' <<< "$win" | tr '\n' '|')
check "the tool lists the five CD/DVD drives at lun 0, virtio-scsi and ATAPI, in scan order, with their revisions" \
  '^QEMU QEMU CD-ROM 2.5\+\|QEMU QEMU CD-ROM 2.5\+\|QEMU QEMU CD-ROM 2.5\+\|QEMU QEMU DVD-ROM 2.5\+\|QEMU QEMU DVD-ROM 2.5\+\|$' "$items"
check "and says why the release may go to none of them" '^5$' "$(grep -c '^[0-9]  adapter .*  no: ' <<< "$win")"
check "and ends with 0" '^exit=0$' "$(grep '^exit' <<< "$win")"
check "no message box" '^0$' "$(grep -c -e '^box' -e 'VuDizud' -e 'FW' <<< "$win")"
asked=$(grep 'scsi_dispatch_cmd_start.*raw=f3 ' <<< "$trace" | sed -n 's/.*host_no=\([0-9]*\) channel=0 id=\([0-9]*\) lun=0 .*/\1:\2/p' | sort -u | tr '\n' ' ')
accepted=$(grep 'scsi_dispatch_cmd_done.*raw=f3 ' <<< "$trace" | grep -c 'status=SAM_STAT_GOOD')
check "it sends its vendor command (0xF3) to each of the five drives" '^0:0 0:1 0:4 1:0 2:0 $' "$asked"
check "and no drive takes it" '^0$' "$accepted"
check "it writes no flash to a drive that is not an RPX-650" '^0$' "$(grep -c 'start.*raw=f3 0f 8[02]' <<< "$trace")"

# UPDATE, unattended: no drive here is an RPX-650, so the tool refuses.
win=$(CANCEL=0 tool root /au)
echo "$win"
check "/au: the tool refuses the drives, which are not RPX-650 drives" \
  '^The device does not match with the FW!$' "$(grep 'FW' <<< "$win")"
check "and ends with the refusal's exit status, 10" '^exit=10$' "$(grep '^exit' <<< "$win")"

# --- rights ----------------------------------------------------------------------
NOBODY=4321
MEMBER=4322
CDROM=$(getent group cdrom | cut -d: -f3)
out=$(echo scan | as_user $NOBODY $NOBODY "$PROBE" "$BIN/wnaspi32.so")
check "a user without rights: no adapters (SS_NO_ADAPTERS)" '^support count=0 status=e8$' "$out"
win=$(tool "$NOBODY:$NOBODY")
echo "$win"
check "and the tool says it found no drive" "^VuDizud: You don't have administrator right to process.  or No device is recognized!$" "$(grep VuDizud <<< "$win")"
check "and names the drives' nodes it may not open, with the hint about group cdrom" '^1$' \
  "$(grep -c "^This user may not open the CD/DVD drives' nodes for reading and writing: /dev/sg[0-9].*log in at the machine.s own screen.*join group cdrom (sudo adduser" <<< "$win")"
out=$( (echo scan; echo "exec $V 0 0 in 84 $DRIVE_INFO"; echo "exec $V 0 0 in 36 $INQ") |
  as_user $MEMBER "$MEMBER,$CDROM" "$PROBE" "$BIN/wnaspi32.so")
echo "$out"
check "a user in group cdrom: the CD/DVD drives only, not the disk" \
  "^device $V:0:0 type=5 device $V:1:0 type=5 device $V:2:1 type=5 device $V:4:0 type=5 device $A1:0:0 type=5 device $A2:0:0 type=5 \$" \
  "$(grep '^device' <<< "$out" | tr '\n' ' ')"
check "and a vendor command passes the kernel to the drive (its own refusal, not EPERM)" \
  '^status=04 hastat=00 targstat=02 sense=[7f]0..05' "$(grep '^status' <<< "$out" | sed -n 1p)"
check "and INQUIRY works" '^status=01' "$(grep '^status' <<< "$out" | sed -n 2p)"
win=$(tool "$MEMBER:$MEMBER,$CDROM")
check "the tool lists the five drives for a user in group cdrom" '^5$' "$(grep -c '^[0-9]  adapter .*QEMU' <<< "$win")"

# --- a SATA ATAPI time-out ---------------------------------------------------------
# The host throttles the ATAPI drive's medium to 512 bytes a second. A read of
# 64 KiB still goes at once and fills the throttle's bucket, so the next read
# waits about 128 s in qemu and outlives the layer's 60 s time-out: libata's
# error handler ends it (CHECK CONDITION, ABORTED COMMAND, after a link
# reset), which the layer must report as an outcome it cannot know
# (SS_ABORTED, host status 0x0B), not as the drive's refusal.
host throttle atapi-medium
start=$(uptime_s)
out=$(probe <<EOF2
exec $A1 0 0 in 65536 280000000000000020000000
exec $A1 0 0 in 2048 280000000064000001000000
EOF2
)
took=$(awk -v a="$start" -v b="$(uptime_s)" 'BEGIN { printf "%d", b - a }')
host unthrottle atapi-medium
echo "$out"
echo "guest: the two reads took $took s"
check "SATA ATAPI time-out (a read of a throttled medium): SS_ABORTED, host status 0B" \
  '^status=02 hastat=0b targstat=02 sense=[7f]0..0b' "$(sed -n 2p <<< "$out")"
check "and it came after the layer's 60 s" '^(6[0-9]|[7-9][0-9]|1[0-9][0-9])$' "$took"
out=$(probe <<EOF2
exec $A1 0 0 none 0 $TUR
exec $A1 0 0 none 0 $TUR
exec $A1 0 0 in 2048 $READ1
EOF2
)
echo "$out"
check "after the link reset the drive reads again" '^status=01 .* data=(4b)+$' "$(sed -n 3p <<< "$out")"

# --- a drive ejected, a drive unplugged -------------------------------------------
host eject cd-medium
host eject atapi-medium
out=$(probe <<EOF2
exec $V 0 0 none 0 $TUR
exec $V 0 0 none 0 $TUR
exec $A1 0 0 none 0 $TUR
exec $A1 0 0 none 0 $TUR
type $V 0 0
EOF2
)
echo "$out"
mapfile -t r <<< "$out"
check "virtio-scsi drive ejected: NOT READY, medium not present" '^status=04 hastat=00 targstat=02 sense=[7f]0..02.{18}3a' "${r[1]}"
check "SATA ATAPI drive ejected: NOT READY, medium not present" '^status=04 hastat=00 targstat=02 sense=[7f]0..02.{18}3a' "${r[3]}"
check "an ejected drive stays a CD/DVD device" '^status=01 type=5$' "${r[4]}"

coproc PROBE_RUN { probe; }
ask() {
  echo "$*" >&"${PROBE_RUN[1]}"
  local line
  read -r line <&"${PROBE_RUN[0]}"
  echo "$line"
}
before_type=$(ask type $V 4 0)
before_tur=$(ask exec $V 4 0 none 0 $TUR)
gone_at=$(basename "$(readlink -f /sys/class/scsi_generic/*/device | grep ':0:4:0$')")
host unplug cd-unplug
gone() { [ ! -e "/sys/bus/scsi/devices/$gone_at" ]; }
waitfor 60 gone || echo "guest: $gone_at still there"
after_type=$(ask type $V 4 0)
after_tur=$(ask exec $V 4 0 none 0 $TUR)
rescan=$(ask support)
exec {PROBE_RUN[1]}>&-
wait "$PROBE_RUN_PID" 2> /dev/null
echo "$before_type / $before_tur / $after_type / $after_tur / $rescan"
check "before the unplug the drive answers" '^status=01 type=5$' "$before_type"
check "after the unplug the device type query says SS_NO_DEVICE" '^status=82' "$after_type"
check "and a request to it SS_INVALID_HA, never reaching another device" '^status=81' "$after_tur"
out=$(echo scan | probe)
check "a new scan no longer lists it, and still lists the others" '^0 6$' \
  "$(grep -c "^device $V:4:0 " <<< "$out") $(grep -c '^device' <<< "$out")"

if [ -n "$TCMU" ] && [ -x "$DIR/kernel/tcmu/guest-tcmu.sh" ]; then
  source "$DIR/kernel/tcmu/guest-tcmu.sh"
fi

finish

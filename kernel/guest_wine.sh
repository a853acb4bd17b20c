# Sourced by kernel/guest.sh with --wine: Windows programs under 64-bit Wine
# against the machine's CD/DVD drives. The Wine prefix was made on the host
# (kernel/wine-host.sh) and is read-only here: a tmpfs layer over it takes
# Wine's writes. The drives get letters D: and on (dosdevices "x::" is the
# device, "x:" a folder), and spti_probe.exe asks the system's SCSI
# pass-through what a Windows program would get through \\.\CdRomN and \\.\X:.
# With --tcmu, the emulated RPX-650 behind the kernel's SCSI target gets a
# letter too, and a Windows varnok.exe on the pass-through layer, where one is
# built, updates it.
echo "guest: Wine, at uptime $(uptime_s) s"
WINE_DIR=$BUILD/kernel-wine
WPROBE=$WINE_DIR/spti_probe.exe
since_s() { awk -v a="$1" -v b="$(uptime_s)" 'BEGIN { printf "%.1f", b - a }'; }
mkdir -p /dev/shm && mount -t tmpfs -o mode=1777 tmpfs /dev/shm

# --- the emulated drive behind the kernel's target, before Wine starts --------
# Wine's mount manager reads the drive letters when it starts, so every drive
# must be there first.
if [ -n "$TCMU" ]; then
  source "$DIR/kernel/tcmu/drive-up.sh"
fi

# --- the prefix, writable ------------------------------------------------------
t=$(uptime_s)
modprobe overlay
PFX=/tmp/wine/prefix
mkdir -p /tmp/wine/upper /tmp/wine/work "$PFX"
mount -t overlay overlay -o "lowerdir=$WINE_DIR/prefix,upperdir=/tmp/wine/upper,workdir=/tmp/wine/work" "$PFX"
check "the host's prefix, writable through a tmpfs layer (overlayfs)" '^overlay(fs)?$' "$(stat -f -c %T "$PFX" 2> /dev/null)"
echo "guest: overlay mounted in $(since_s "$t") s"

# --- drive letters ---------------------------------------------------------------
# d: the virtio-scsi CD with a medium (id 0), e: the empty one (id 1), f: the
# SATA ATAPI CD with a medium, g: the empty one, h: the emulated RPX-650.
declare -A LETTER
for b in /sys/block/sr*; do
  n=${b##*/}
  path=$(readlink -f "$b/device")
  hctl=${path##*/}
  vendor=$(cat "$b/device/vendor")
  letter=""
  case $path in
    *virtio*) [[ $hctl == *:0:0:0 ]] && letter=d
              [[ $hctl == *:0:1:0 ]] && letter=e ;;
    */ata1/*) letter=f ;;  # ahci.0, with the medium
    */ata2/*) letter=g ;;
  esac
  [[ $vendor == VEM* ]] && letter=h
  echo "guest: $n $hctl $vendor $(cat "$b/device/model") sectors=$(cat "$b/size") letter=${letter:--}"
  if [ -n "$letter" ]; then
    LETTER[$letter]=$n
    mkdir -p "/tmp/wine/cd-$letter"
    ln -sfn "/dev/$n" "$PFX/dosdevices/$letter::"
    ln -sfn "/tmp/wine/cd-$letter" "$PFX/dosdevices/$letter:"
  fi
done
# Wine's mount manager numbers the CD/DVD drives CdRom0 and on in letter
# order; the same names in dosdevices lead to the devices themselves.
number=0
for letter in d e f g h; do
  [ -n "${LETTER[$letter]:-}" ] || continue
  ln -sfn "/dev/${LETTER[$letter]}" "$PFX/dosdevices/cdrom$number"
  number=$((number + 1))
done
ls -l "$PFX/dosdevices/"

export WINEPREFIX=$PFX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# One Wine server for the whole run: the mount manager and the other system
# programs start once.
wineserver -p
wrun() {  # wrun WHAT PROGRAM ARGS...: a Windows program, timed, its CRs dropped
  local what=$1 t=$(uptime_s)
  shift
  if [ -n "${WITH_STDERR:-}" ]; then
    timeout 600 wine "$@" 2>&1 | tr -d '\r'
  else
    timeout 600 wine "$@" 2>> "$OUT/wine.err" | tr -d '\r'
  fi
  local rc=${PIPESTATUS[0]}
  echo "guest: Wine ran $what in $(since_s "$t") s (exit $rc)" >&2
  return "$rc"
}
devices=$(wrun "the probe (first, starting Wine)" "$WPROBE" devices)
echo "$devices"
check "Wine names the CD/DVD drives CdRom0 and on" '(^|
)device CdRom0 -> ' "$devices"

# Every device in one Wine start (each start takes many seconds here): by
# default INQUIRY and TEST UNIT READY; on the empty drives TEST UNIT READY
# twice (a first one may take a unit attention); on the RPX-650 the flash
# size too (the vendor command 0xF3).
INQ=120000002400:36 TUR=000000000000
paths=(CdRom0 CdRom1 CdRom2 CdRom3 CdRom4 CdRom9 D: E: F: G: H:)
args=()
for path in "${paths[@]}"; do
  args+=("\\\\.\\$path")
  case $path in
    E: | G:) args+=("$INQ" "$TUR" "$TUR") ;;
    H:) args+=("$INQ" "$TUR" f30e10000000000000000000:4) ;;
  esac
done
all=$(wrun "the probe on ${#paths[@]} devices" "$WPROBE" "${args[@]}")
echo "$all"
declare -A SEEN
for path in "${paths[@]}"; do
  SEEN[$path]=$(P="== \\\\.\\$path" awk '$0 == ENVIRON["P"] { on = 1; next } /^== / { on = 0 } on' <<< "$all")
done

QEMU_CD=$(printf 'QEMU    QEMU CD-ROM' | od -An -tx1 | tr -d ' \n')
QEMU_DVD=$(printf 'QEMU    QEMU DVD-ROM' | od -An -tx1 | tr -d ' \n')
check "\\\\.\\D: (virtio-scsi, id 0): INQUIRY names qemu's CD drive" \
  "cdb=120000002400 ok=1 status=00 sense=0/00/00 bytes=36 data=05.{14}$QEMU_CD" "${SEEN[D:]}"
check "\\\\.\\D: answers its SCSI address: target 0" 'address ok port=[0-9]+ path=0 target=0 lun=0' "${SEEN[D:]}"
check "\\\\.\\E: (virtio-scsi, empty): TEST UNIT READY gives CHECK CONDITION, NOT READY, no medium" \
  '^cdb=000000000000 ok=1 status=02 sense=2/3a/[0-9a-f]{2} ' "$(grep '^cdb=000000' <<< "${SEEN[E:]}" | tail -n 1)"
check "\\\\.\\F: (SATA ATAPI): INQUIRY names qemu's DVD drive" \
  "cdb=120000002400 ok=1 status=00 sense=0/00/00 bytes=36 data=05.{14}$QEMU_DVD" "${SEEN[F:]}"
check "\\\\.\\G: (SATA ATAPI, empty): TEST UNIT READY gives CHECK CONDITION, NOT READY, no medium" \
  '^cdb=000000000000 ok=1 status=02 sense=2/3a/[0-9a-f]{2} ' "$(grep '^cdb=000000' <<< "${SEEN[G:]}" | tail -n 1)"
check "\\\\.\\CdRom9, a device number no drive has, does not open" '^open error=[1-9][0-9]*$' "${SEEN[CdRom9]}"
number=0
for letter in D E F G H; do
  [ -n "${LETTER[${letter,}]:-}" ] || continue
  a=$(grep '^cdb=12' <<< "${SEEN[CdRom$number]}")
  b=$(grep '^cdb=12' <<< "${SEEN[$letter:]}")
  same="CdRom$number: ${a:-no INQUIRY}; $letter: ${b:-no INQUIRY}"
  [ -n "$a" ] && [ "$a" = "$b" ] && same=same
  check "\\\\.\\CdRom$number reaches the drive at \\\\.\\$letter: (the same INQUIRY through the pass-through)" '^same$' "$same"
  check "and Wine's mount manager names $letter: CdRom$number too" "^device $letter: -> \\\\Device\\\\CdRom$number\$" \
    "$(grep "^device $letter: " <<< "$devices")"
  number=$((number + 1))
done

if [ -n "$TCMU" ]; then
  RPX=$(printf 'VEM     RPX-650 DVD-RW  RA6K' | od -An -tx1 | tr -d ' \n')
  check "\\\\.\\H: (the emulated RPX-650 behind the kernel's target): INQUIRY names it, at RA6K" \
    "cdb=120000002400 ok=1 status=00 sense=0/00/00 bytes=36 data=05.{14}$RPX" "${SEEN[H:]}"
  check "and the vendor command 0xF3 passes (flash size: 2 MiB)" 'ok=1 status=00 .* data=00200000$' \
    "$(grep '^cdb=f3' <<< "${SEEN[H:]}")"
fi

# --- a whole update under Wine in this machine -----------------------------------
# The Windows varnok.exe beside the emulated layer: no drive is reached, but
# Wine in the virtual machine carries the program's whole update.
EMU_WIN=$DIR/build-win-x86_64/emu
if [ -f "$EMU_WIN/varnok.exe" ]; then
  mkdir -p /tmp/emu-win/state
  cp "$EMU_WIN/varnok.exe" "$EMU_WIN/wnaspi32.dll" /tmp/emu-win/
  printf 'adapter 0 targets 8\ndrive d 0 1 revision RA6K new-revision RA7D\nstate Z:\\tmp\\emu-win\\state\n' \
    > /tmp/emu-win/drives.txt
  out=$(WITH_STDERR=1 VARNOK_EMU_CONFIG='Z:\tmp\emu-win\drives.txt' WINEDLLOVERRIDES="wnaspi32=n;$WINEDLLOVERRIDES" \
    wrun "varnok.exe /au on the emulated layer" /tmp/emu-win/varnok.exe /au; echo "exit=$?")
  echo "$out"
  check "varnok.exe /au on the emulated layer under Wine: all 52 chunks written, exit status 0" \
    '^52 of 52 chunks exit=0$' "$(grep -o -e '52 of 52 chunks' -e '^exit=.*' <<< "$out" | tr '\n' ' ' | sed 's/ $//')"
  list=$(VARNOK_EMU_CONFIG='Z:\tmp\emu-win\drives.txt' WINEDLLOVERRIDES="wnaspi32=n;$WINEDLLOVERRIDES" \
    wrun "varnok.exe's drive list on the emulated layer" /tmp/emu-win/varnok.exe)
  echo "$list"
  check "and the emulated drive then carries RA7D" 'revision RA7D' "$list"
else
  echo "NOT RUN: no Windows varnok.exe beside the emulated layer ($EMU_WIN)"
fi

SPTI_WIN=$DIR/build-win-x86_64/spti
if [ -z "$TCMU" ]; then
  :
elif [ ! -f "$SPTI_WIN/varnok.exe" ]; then
  echo "NOT RUN: no pass-through layer built ($SPTI_WIN/varnok.exe)"
else
  source "$DIR/kernel/guest_wine_spti.sh"
fi

wineserver -k

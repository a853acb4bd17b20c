#!/usr/bin/env bash
# The kernel test: boots Debian's kernel in qemu (no KVM needed) with this
# machine's userland shared read-only over 9p, with virtio-scsi and SATA ATAPI
# CD/DVD drives and a disk, and runs the sg layer and the real tool against
# them (kernel/guest.sh). See kernel/README.md.
# Usage: kernel/run.sh [--tcmu] [--built] [--wine] [--build-dir DIR]
#   --tcmu           also the emulated drive behind the kernel's SCSI target (kernel/tcmu/)
#   --built          the build folder is up to date: neither configure nor build (as under ctest)
#   --wine           instead of the sg checks: Windows programs under Wine against the
#                    drives (kernel/guest_wine.sh, kernel/wine-host.sh)
#   --build-dir DIR  the build folder whose programs run (build/ when not given);
#                    its kernel-test/ keeps the logs
set -euo pipefail
TCMU=""
BUILT=""
WINE=""
BUILD=""
usage() { echo "usage: kernel/run.sh [--tcmu] [--built] [--wine] [--build-dir DIR]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --tcmu) TCMU=1 ;;
    --built) BUILT=1 ;;
    --wine) WINE=1 ;;
    # The guest reaches it by its absolute path, wherever it lies.
    --build-dir) [ $# -ge 2 ] || usage; BUILD=$(realpath -m "$2"); shift ;;
    *) usage ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-$ROOT/build}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
T0=$(now)

# --- what the test needs, only where missing -------------------------------------
# The kernel is not among them: it is fetched and unpacked below, never
# installed into this machine.
scripts/setup.sh kernel
[ -n "$BUILT" ] || scripts/setup.sh

# Debian's current kernel package (what linux-image-amd64 depends on), fetched
# with apt-get download and unpacked into the cache folder, with its module
# index made there: the guest boots it and loads its modules from there.
# scripts/setup.sh kernel has made sure the package lists name it; apt-get
# download reads them and takes no package lock.
CACHE=${VARNOK_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnok/kernel-test}
KPKG=$(apt-cache depends linux-image-amd64 2> /dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
[ -n "$KPKG" ] || { echo "kernel test: apt knows no linux-image-amd64" >&2; exit 1; }
KROOT=$CACHE/$KPKG
if [ ! -f "$KROOT/.unpacked" ]; then
  rm -rf "$KROOT" "$CACHE/download"
  mkdir -p "$CACHE/download"
  (cd "$CACHE/download" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" "$KPKG" > /dev/null)
  dpkg-deb -x "$CACHE/download/${KPKG}_"*.deb "$KROOT"
  rm -rf "$CACHE/download"
  KVER=$(ls "$KROOT/lib/modules")
  depmod -b "$KROOT" "$KVER"
  touch "$KROOT/.unpacked"
fi
KVER=$(ls "$KROOT/lib/modules")
[ -f "$KROOT/boot/vmlinuz-$KVER" ] || { echo "kernel test: no kernel in $KROOT" >&2; exit 1; }
T_INSTALL=$(since "$T0")

T1=$(now)
targets=(varnok aspi_sg sg_probe window_probe varnok-pack)
[ -n "$TCMU" ] && targets+=(aspi_emulated tcmu_drive flash_gate)
if [ -z "$BUILT" ]; then
  cmake -S . -B "$BUILD" -G Ninja > /dev/null
  nice cmake --build "$BUILD" -j "$(nproc)" --target "${targets[@]}" > /dev/null
fi
T_BUILD=$(since "$T1")
[ -n "$WINE" ] && source kernel/wine-host.sh

W=$(mktemp -d /tmp/varnok-kernel.XXXXXX)
QPID=""
cleanup() {
  [ -n "$QPID" ] && kill "$QPID" 2> /dev/null
  rm -rf "$W"
}
trap cleanup EXIT

# --- initramfs: busybox and the modules that reach the 9p root -------------------
mkdir -p "$W/initramfs/bin"
cp /bin/busybox "$W/initramfs/bin/busybox"
cp kernel/init "$W/initramfs/init"
for m in virtio_pci 9pnet_virtio 9p; do
  modprobe -d "$KROOT" -S "$KVER" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' > "$W/initramfs/modules.list"
while read -r ko; do
  mkdir -p "$W/initramfs$(dirname "$ko")"
  cp "$ko" "$W/initramfs$ko"
done < "$W/initramfs/modules.list"
(cd "$W/initramfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$W/initramfs.gz"

# --- media: 2 MiB of 'K' in the CD drives, an 8 MiB disk ------------------------------
head -c 2097152 /dev/zero | tr '\0' 'K' > "$W/medium.iso"
truncate -s 8M "$W/disk.img"
mkdir "$W/out"
mkfifo "$W/ctl.in" "$W/ctl.out" "$W/mon.in" "$W/mon.out"

cd_drive() {  # cd_drive ID [FILE]: a CD/DVD backend, with a medium if FILE
  echo "-drive if=none,id=$1,media=cdrom,readonly=on${2:+,format=raw,file=$2}"
}
qemu=(qemu-system-x86_64 -nodefaults -no-reboot -display none -machine pc -cpu max${WINE:+,-smap} -smp 2 -m 1024
  -kernel "$KROOT/boot/vmlinuz-$KVER" -initrd "$W/initramfs.gz"
  -append "console=ttyS0 panic=-1 scsi_mod.scan=sync varnok.dir=$ROOT varnok.build=$BUILD varnok.kroot=$KROOT varnok.tcmu=$TCMU varnok.wine=$WINE"
  -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap
  -virtfs "local,path=$W/out,mount_tag=out,security_model=none,multidevs=remap"
  -serial "file:$W/console.log" -chardev "pipe,id=ctl,path=$W/ctl" -serial chardev:ctl
  -chardev "pipe,id=mon,path=$W/mon" -mon chardev=mon,mode=readline
  -device virtio-scsi-pci,id=vscsi
  $(cd_drive dmedium "$W/medium.iso") -device scsi-cd,bus=vscsi.0,scsi-id=0,lun=0,drive=dmedium,id=cd-medium
  $(cd_drive dempty) -device scsi-cd,bus=vscsi.0,scsi-id=1,lun=0,drive=dempty,id=cd-empty
  $(cd_drive dlun1 "$W/medium.iso") -device scsi-cd,bus=vscsi.0,scsi-id=2,lun=1,drive=dlun1,id=cd-lun1
  -drive "if=none,id=ddisk,format=raw,file=$W/disk.img"
  -device scsi-hd,bus=vscsi.0,scsi-id=3,lun=0,drive=ddisk,id=disk
  $(cd_drive dunplug "$W/medium.iso") -device scsi-cd,bus=vscsi.0,scsi-id=4,lun=0,drive=dunplug,id=cd-unplug
  -device ahci,id=ahci
  $(cd_drive datapi1 "$W/medium.iso") -device ide-cd,bus=ahci.0,drive=datapi1,id=atapi-medium
  $(cd_drive datapi2) -device ide-cd,bus=ahci.1,drive=datapi2,id=atapi-empty)

LIMIT=$((20 * 60))
T2=$(now)
# timeout: qemu ends even when this script is killed.
timeout $((LIMIT + 60)) "${qemu[@]}" &
QPID=$!
exec 5<> "$W/ctl.in" 6<> "$W/ctl.out" 7<> "$W/mon.in" 8<> "$W/mon.out"

# monitor [COMMAND]: runs one monitor command and waits for the next prompt.
monitor() {
  [ $# -gt 0 ] && echo "$*" >&7
  local buf="" c
  while IFS= read -r -t 60 -n 1 c <&8; do
    buf+=$c
    [[ $buf == *"(qemu) " ]] && break
  done
  echo "$buf" >> "$W/monitor.log"
}
monitor

# The guest asks for what only the host can do, one line at a time.
while kill -0 "$QPID" 2> /dev/null; do
  if read -r -t 1 line <&6; then
    case $line in
      eject\ cd-medium) monitor eject -f dmedium ;;
      eject\ atapi-medium) monitor eject -f datapi1 ;;
      throttle\ atapi-medium) monitor block_set_io_throttle datapi1 512 0 0 0 0 0 ;;
      unthrottle\ atapi-medium) monitor block_set_io_throttle datapi1 0 0 0 0 0 0 ;;
      unplug\ *) monitor device_del "${line#unplug }" ;;
    esac
    echo ok >&5
  fi
  if [ "$(awk -v a="$T2" -v b="$(now)" 'BEGIN { print int(b - a) }')" -gt "$LIMIT" ]; then
    echo "kernel test: the virtual machine ran over $LIMIT s" >&2
    kill "$QPID"
  fi
done
wait "$QPID" || true
QPID=""
T_VM=$(since "$T2")

cat "$W/out/guest.log" 2> /dev/null || { echo "kernel test: the guest wrote nothing; its console:"; cat "$W/console.log"; }
mkdir -p "$BUILD/kernel-test"
cp "$W/console.log" "$W/out/"* "$BUILD/kernel-test/" 2> /dev/null || true
echo "kernel test: kernel $KVER; install ${T_INSTALL} s, build ${T_BUILD} s,${WINE:+ Wine prefix ${T_WINE_PREP} s,} virtual machine ${T_VM} s, whole run $(since "$T0") s"
read -r passed failed < "$W/out/result" 2> /dev/null || { passed=0; failed=1; }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]

# Sourced by kernel/tcmu/guest-tcmu.sh and kernel/guest_wine.sh: the emulated
# RPX-650 (RA6K, to become RA7D) on a tcm_loop SCSI host, behind a TCMU
# backstore (target_core_user) whose ring tcmu_drive serves. Sets STORE and
# PORT (configfs) and TCMU_RUN (tcmu_drive's coprocess).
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
coproc TCMU_RUN { VARNOK_EMU_CONFIG=/tmp/rpx.conf "$BUILD/kernel-bin/tcmu_drive" varnok/rpx \
  "$BUILD/emu/wnaspi32.so" "$OUT/tcmu.log" 2> "$OUT/tcmu.err"; }
read -r ready <&"${TCMU_RUN[0]}"
check "tcmu_drive serves the ring" '^ready$' "${ready:-}"

mkdir -p "$PORT/lun/lun_0"
echo -n naa.5001405a7d000002 > "$PORT/nexus"
ln -s "$STORE" "$PORT/lun/lun_0/rpx"
udevadm settle --timeout=60

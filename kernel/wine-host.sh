# Sourced by kernel/run.sh with --wine, on the host: builds the pass-through
# probe with the mingw-w64 toolchain and makes a fresh 64-bit Wine prefix in
# kernel-wine/ of the build folder (the guest sees it read-only over 9p and lays a tmpfs
# over it). Making the prefix here takes seconds; in the virtual machine,
# without KVM, minutes. Sets T_WINE_PREP.
T_WP=$(now)
scripts/setup.sh cross-x86_64 > /dev/null
WINE_DIR=$BUILD/kernel-wine
rm -rf "$WINE_DIR"
mkdir -p "$WINE_DIR"
x86_64-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -static -o "$WINE_DIR/spti_probe.exe" kernel/spti_probe.c
(
  export WINEPREFIX=$WINE_DIR/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  wineboot -i > "$WINE_DIR/wineboot.log" 2>&1
  # The guest maps its CD/DVD drives to D: and on (dosdevices, in its own
  # upper layer); Wine takes a letter for a CD/DVD drive only when the
  # registry says so. /reg:64: where 32-bit Wine is installed too, `wine reg`
  # may be the 32-bit reg.exe, whose writes land in the Wow6432Node view that
  # the 64-bit mount manager does not read.
  for letter in d e f g h; do
    wine reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /d cdrom /f /reg:64 >> "$WINE_DIR/wineboot.log" 2>&1
  done
  wineserver -w
)
T_WINE_PREP=$(since "$T_WP")
echo "kernel test: Wine prefix $(du -sm "$WINE_DIR/prefix" | cut -f1) MiB made in $T_WINE_PREP s"

#!/usr/bin/env bash
# `cmake --install` into a private DESTDIR: the files and links in their
# places, the two menu entries as the menus read them, and the program
# started through the PATH link finding the layer beside it (the emulated
# layer put in the sg layer's place) and updating a drive.
# Usage: install_tree_test.sh BUILD_DIR EMULATED_LAYER
set -euo pipefail
build=$(realpath "$1") emulated=$(realpath "$2")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root/dest cmake --install "$build" --prefix /usr >/dev/null
cd "$root/dest"

expected="usr/bin/varnok -> ../lib/varnok/varnok
usr/bin/varnok-recovery -> ../lib/varnok/varnok-recovery
usr/lib/varnok/varnok
usr/lib/varnok/varnok-recovery
usr/lib/varnok/wnaspi32.so
usr/share/applications/varnok-recovery.desktop
usr/share/applications/varnok.desktop
usr/share/doc/varnok/README.release
usr/share/doc/varnok/changelog.gz
usr/share/doc/varnok/copyright
usr/share/icons/hicolor/scalable/apps/varnok-recovery.svg
usr/share/icons/hicolor/scalable/apps/varnok.svg
usr/share/man/man1/varnok-recovery.1.gz
usr/share/man/man1/varnok.1.gz"
actual=$(find usr \( -type f -o -type l \) -printf '%p%l\n' | sed 's/\(varnok\|varnok-recovery\)\.\.\//\1 -> ..\//' | sort)
[ "$actual" = "$expected" ] || fail "install tree differs:"$'\n'"$actual"
for program in varnok varnok-recovery; do
  [ -x usr/lib/varnok/$program ] || fail "$program is not executable"
  [ "$(readlink -f usr/bin/$program)" = "$root/dest/usr/lib/varnok/$program" ] || fail "the $program link leads elsewhere"
done

# Each entry starts its program from the PATH as the person, with its own
# icon, and shows in the menu; none starts anything as root.
for program in varnok varnok-recovery; do
  entry=usr/share/applications/$program.desktop
  desktop-file-validate "$entry" || fail "$entry does not validate"
  grep -qx "Exec=$program" "$entry" || fail "$entry does not start $program from the PATH"
  grep -qx "Icon=$program" "$entry" || fail "$entry has not its icon"
  grep -q '<svg ' "usr/share/icons/hicolor/scalable/apps/$program.svg" || fail "the icon of $program is no SVG"
  ! grep -qi -e '^NoDisplay=true' -e '^Actions=' -e 'pkexec' -e 'sudo' "$entry" ||
    fail "$entry is hidden or starts something else: $(cat "$entry")"
done
grep -qx 'Categories=System;' usr/share/applications/varnok-recovery.desktop ||
  fail "the recovery entry is not among the system tools"
grep -q 'man varnok-recovery' usr/share/applications/varnok-recovery.desktop ||
  fail "the recovery entry does not lead to its manual page"

# With its own layer, the one for real drives, the installed program refuses
# its demonstration image before any drive is asked.
status=0
err=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$root/dest/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen \
  VARNOK_HISTORY_FILE="$root/history" XDG_RUNTIME_DIR="$root" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/no-bus" timeout 120 varnok /au 2>&1 >/dev/null) || status=$?
[ "$status" -eq 13 ] || fail "the installed program with the real-drive layer ended with status $status"
[[ $err == *"This program carries a demonstration image, not a firmware release: it updates emulated drives only. A release for real drives is built from the vendor's image: see $root/dest/usr/share/doc/varnok/README.release."* ]] ||
  fail "no demonstration-image refusal naming the installed guide: $err"

# The installed program, started by its PATH name, on an emulated drive.
cp "$emulated" usr/lib/varnok/wnaspi32.so
printf 'adapter 0 targets 8\ndrive d 0 2 revision RA6K new-revision RA7D\n' >"$root/drives.txt"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$root/dest/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen \
  VARNOK_EMU_CONFIG="$root/drives.txt" VARNOK_HISTORY_FILE="$root/history" XDG_RUNTIME_DIR="$root" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/no-bus" timeout 120 varnok /au || status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with status $status"
# Each installed command says which release it carries, as the README shows.
for pair in varnok:RA7D varnok-recovery:LA7D; do
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$root/dest/usr/bin:$PATH" "${pair%%:*}" --version) ||
    fail "${pair%%:*} --version ended with $?"
  [[ $version == *$'\n'"Release ${pair#*:} for RPX-650 (demonstration image, for emulated drives only)" ]] ||
    fail "${pair%%:*} --version says: $version"
done
# The line names the emulated layer it was made on.
grep -qx $'0:2\tVEM     RPX-650 DVD-RW\tRA6K\tRA7D\tupdated\t0\tVARNOK EMU ASPI' <<<"$(cut -f2-7,9 "$root/history")" ||
  fail "no update in the history: $(cat "$root/history" 2>/dev/null)"
echo "install tree good"

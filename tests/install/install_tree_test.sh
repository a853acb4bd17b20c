#!/usr/bin/env bash
# `cmake --install` into a private DESTDIR: the files and links in their
# places, the menu entry and the polkit action naming the installed program,
# and the program started through the PATH link finding the layer beside it
# (the emulated layer put in the sg layer's place) and updating a drive.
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
usr/share/applications/varnok.desktop
usr/share/doc/varnok/changelog.gz
usr/share/doc/varnok/copyright
usr/share/icons/hicolor/scalable/apps/varnok.svg
usr/share/man/man1/varnok-recovery.1.gz
usr/share/man/man1/varnok.1.gz
usr/share/polkit-1/actions/org.varnok.run.policy"
actual=$(find usr \( -type f -o -type l \) -printf '%p%l\n' | sed 's/\(varnok\|varnok-recovery\)\.\.\//\1 -> ..\//' | sort)
[ "$actual" = "$expected" ] || fail "install tree differs:"$'\n'"$actual"
for program in varnok varnok-recovery; do
  [ -x usr/lib/varnok/$program ] || fail "$program is not executable"
  [ "$(readlink -f usr/bin/$program)" = "$root/dest/usr/lib/varnok/$program" ] || fail "the $program link leads elsewhere"
done

grep -qx 'Exec=varnok' usr/share/applications/varnok.desktop || fail "the entry does not start varnok from the PATH"
grep -qx 'Icon=varnok' usr/share/applications/varnok.desktop || fail "the entry has not our icon"
grep -qx 'Exec=pkexec /usr/lib/varnok/varnok' usr/share/applications/varnok.desktop ||
  fail "the administrator action does not go through pkexec"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/lib/varnok/varnok</annotate>' \
  usr/share/polkit-1/actions/org.varnok.run.policy || fail "the polkit action does not name the installed program"
grep -q '<allow_active>auth_admin</allow_active>' usr/share/polkit-1/actions/org.varnok.run.policy ||
  fail "the polkit action does not ask for the administrator's password"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate usr/share/applications/varnok.desktop; fi
grep -q '<svg ' usr/share/icons/hicolor/scalable/apps/varnok.svg || fail "the icon is no SVG"

# With its own layer, the one for real drives, the installed program refuses
# its demonstration image before any drive is asked.
status=0
err=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$root/dest/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen \
  VARNOK_HISTORY_FILE="$root/history" XDG_RUNTIME_DIR="$root" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/no-bus" timeout 120 varnok /au 2>&1 >/dev/null) || status=$?
[ "$status" -eq 13 ] || fail "the installed program with the real-drive layer ended with status $status"
[[ $err == *"This program carries a demonstration image, not a firmware release: it updates emulated drives only."* ]] ||
  fail "no demonstration-image refusal: $err"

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
  [[ $version == *$'\n'"Release ${pair#*:} for RPX-650" ]] || fail "${pair%%:*} --version says: $version"
done
# The line names the emulated layer it was made on.
grep -qx $'0:2\tVEM     RPX-650 DVD-RW\tRA6K\tRA7D\tupdated\t0\tVARNOK EMU ASPI' <<<"$(cut -f2-7,9 "$root/history")" ||
  fail "no update in the history: $(cat "$root/history" 2>/dev/null)"
echo "install tree good"

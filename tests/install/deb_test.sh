#!/usr/bin/env bash
# The .deb CPack builds, made as the README says (cpack in the build folder):
# its control fields (dependencies found by dpkg-shlibdeps), the same files
# as the install tree for /usr, every file the programs, the manual pages
# and the description name held by the package, the maintainer scripts
# (purge removes root's history, remove keeps it) and lintian with no
# warning and no error.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -B "$out") >/dev/null 2>"$out/cpack.log" || { cat "$out/cpack.log"; fail cpack; }
deb=$(ls "$out"/varnok_*.deb)
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = varnok ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ ", $depends" == *", $library (>= "[0-9]* ]] || fail "Depends lacks $library: $depends"
done
# The one-copy rule needs no network library, the window's icon, drawn
# when the program is built, no SVG library, and the tool talks to the message
# buses itself, without Qt's D-Bus library (the toolkit's own plugins may
# still load it).
[[ $depends != *libqt6network* ]] || fail "Depends names Qt's network library: $depends"
[[ $depends != *libqt6svg* ]] || fail "Depends names Qt's SVG library: $depends"
[[ $depends != *libqt6dbus* ]] || fail "Depends names Qt's D-Bus library: $depends"
# Nothing starts it as root: no pkexec, no polkit.
[ -z "$(field Recommends)" ] || fail "Recommends: $(field Recommends)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "Maintainer or Description missing"
# grep -q reads from a variable: reading from a pipe, it would end at its
# match while the writer goes on, and under pipefail the writer's SIGPIPE
# would fail the check (dpkg-deb writes a line at a time).
grep -q "demonstration image, not a firmware release" <<<"$(field Description)" ||
  fail "the description does not say the package carries a demonstration image"

expected="./usr/bin/varnok -> ../lib/varnok/varnok
./usr/bin/varnok-recovery -> ../lib/varnok/varnok-recovery
./usr/lib/varnok/varnok
./usr/lib/varnok/varnok-recovery
./usr/lib/varnok/wnaspi32.so
./usr/share/applications/varnok-recovery.desktop
./usr/share/applications/varnok.desktop
./usr/share/doc/varnok/README.release
./usr/share/doc/varnok/changelog.gz
./usr/share/doc/varnok/copyright
./usr/share/icons/hicolor/scalable/apps/varnok-recovery.svg
./usr/share/icons/hicolor/scalable/apps/varnok.svg
./usr/share/man/man1/varnok-recovery.1.gz
./usr/share/man/man1/varnok.1.gz"
listing=$(dpkg-deb -c "$deb")
actual=$(grep -v '^d' <<<"$listing" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sort)
[ "$actual" = "$expected" ] || fail "the package's files differ:"$'\n'"$actual"
for program in varnok varnok-recovery; do
  grep -q "^-rwxr-xr-x root/root .* ./usr/lib/varnok/$program\$" <<<"$listing" ||
    fail "$program is not root's and executable"
done
mkdir "$out/x"
dpkg-deb -x "$deb" "$out/x"
for program in varnok varnok-recovery; do
  kind=$(file "$out/x/usr/lib/varnok/$program")
  [[ $kind == *", stripped"* ]] || fail "the packaged $program is not stripped: $kind"
done
# Stripping keeps each program's release: the recovery program still carries LA7D.
version=$("$out/x/usr/lib/varnok/varnok-recovery" --version) || fail "varnok-recovery --version ended with $?"
[[ $version == *$'\nRelease LA7D for RPX-650 (demonstration image, for emulated drives only)' ]] ||
  fail "the packaged varnok-recovery carries: $version"
grep -q '^\.SH WHEN TO USE IT' <<<"$(zcat "$out/x/usr/share/man/man1/varnok-recovery.1.gz")" ||
  fail "the recovery manual page does not say when to use it"

# What the package says names only files it holds: each program's usage,
# version and refusal of a real drive (with its own layer, as installed), the
# manual pages and the description. The programs name their installed files
# where they run: under $out/x, as /usr in the manual pages. A file of the
# sources (release/README.md) is no file of the package.
texts=$(field Description)
for program in varnok varnok-recovery; do
  texts+=$'\n'$("$out/x/usr/lib/varnok/$program" --help)$'\n'$("$out/x/usr/lib/varnok/$program" --version)
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen VARNOK_HISTORY_FILE="$out/history" \
    XDG_RUNTIME_DIR="$out" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$out/no-bus" timeout 120 \
    "$out/x/usr/lib/varnok/$program" /au 2>&1) && status=0 || status=$?
  [ "$status" -eq 13 ] && [[ $said == *"This program carries a demonstration image"* ]] ||
    fail "the packaged $program on its own layer ended with $status: $said"
  texts+=$'\n'$said$'\n'$(zcat "$out/x/usr/share/man/man1/$program.1.gz")
done
! grep -o '[A-Za-z0-9_.-]*/[A-Za-z0-9_./-]*\.md\b' <<<"$texts" || fail "the texts name a file of the sources"
named=0
while read -r path; do
  case $path in
    "$out/x/"*) inside=$path ;;
    /usr/*) inside=$out/x$path ;;
    *) continue ;;  # the history, the drives' nodes: no files of the package
  esac
  [ -e "$inside" ] || fail "the texts name $path, which the package does not hold"
  named=$((named + 1))
done < <(grep -o '/[A-Za-z0-9_.+-]*/[A-Za-z0-9_./+-]*[A-Za-z0-9_]' <<<"$texts" | sort -u)
# The guide at least, in the refusals and the description.
grep -qF "$out/x/usr/share/doc/varnok/README.release" <<<"$texts" ||
  fail "the refusal does not name the installed guide"
[ $named -ge 3 ] || fail "only $named files of the package are named"

# The maintainer scripts: no ldconfig (nothing in a library path), and
# root's history kept on remove and upgrade, gone on purge. The script runs
# on a copy of the folder in place of /var/lib/varnok.
mkdir "$out/control"
dpkg-deb -e "$deb" "$out/control"
! grep -l ldconfig "$out"/control/* || fail "a maintainer script calls ldconfig"
for action in remove upgrade purge; do
  mkdir -p "$out/var/lib/varnok"
  echo line >"$out/var/lib/varnok/history"
  sed "s#/var/lib/varnok#$out/var/lib/varnok#g" "$out/control/postrm" >"$out/postrm"
  sh "$out/postrm" "$action" || fail "postrm $action ended with $?"
  if [ "$action" = purge ]; then
    [ ! -e "$out/var/lib/varnok" ] || fail "purge leaves the history folder"
  else
    [ -s "$out/var/lib/varnok/history" ] || fail "$action loses the history"
  fi
done

# lintian, as the archive's checks would run it. It warns when run as root;
# that is no tag and does not count.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 ||
    { cat "$out/lintian.log"; fail "lintian reports warnings or errors"; }
else
  fail "lintian is not installed (scripts/setup.sh installs it)"
fi
echo "deb good: $depends"

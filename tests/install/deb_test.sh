#!/usr/bin/env bash
# The .deb CPack builds, made as the README says (cpack in the build folder):
# its control fields (dependencies found by dpkg-shlibdeps), the same files
# as the install tree for /usr, the maintainer scripts (purge removes root's
# history, remove keeps it) and lintian with no warning and no error.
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
[ "$(field Recommends)" = pkexec ] || fail "Recommends: $(field Recommends)"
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
./usr/share/applications/varnok.desktop
./usr/share/doc/varnok/changelog.gz
./usr/share/doc/varnok/copyright
./usr/share/icons/hicolor/scalable/apps/varnok.svg
./usr/share/man/man1/varnok-recovery.1.gz
./usr/share/man/man1/varnok.1.gz
./usr/share/polkit-1/actions/org.varnok.run.policy"
listing=$(dpkg-deb -c "$deb")
actual=$(grep -v '^d' <<<"$listing" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sort)
[ "$actual" = "$expected" ] || fail "the package's files differ:"$'\n'"$actual"
for program in varnok varnok-recovery; do
  grep -q "^-rwxr-xr-x root/root .* ./usr/lib/varnok/$program\$" <<<"$listing" ||
    fail "$program is not root's and executable"
done
mkdir "$out/x"
dpkg-deb -x "$deb" "$out/x"
grep -q '/usr/lib/varnok/varnok<' "$out/x/usr/share/polkit-1/actions/org.varnok.run.policy" ||
  fail "the polkit action in the package does not name /usr/lib/varnok/varnok"
for program in varnok varnok-recovery; do
  kind=$(file "$out/x/usr/lib/varnok/$program")
  [[ $kind == *", stripped"* ]] || fail "the packaged $program is not stripped: $kind"
done
# Stripping keeps each program's release: the recovery program still carries LA7D.
version=$("$out/x/usr/lib/varnok/varnok-recovery" --version) || fail "varnok-recovery --version ended with $?"
[[ $version == *$'\nRelease LA7D for RPX-650' ]] || fail "the packaged varnok-recovery carries: $version"
grep -q '^\.SH WHEN TO USE IT' <<<"$(zcat "$out/x/usr/share/man/man1/varnok-recovery.1.gz")" ||
  fail "the recovery manual page does not say when to use it"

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

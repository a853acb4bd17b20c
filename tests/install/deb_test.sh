#!/usr/bin/env bash
# The .deb CPack builds: its control fields (dependencies found by
# dpkg-shlibdeps) and the same files as the install tree, for /usr.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null 2>"$out/cpack.log" || { cat "$out/cpack.log"; fail cpack; }
deb=$(ls "$out"/varnok_*.deb)
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = varnok ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6; do
  [[ ", $depends" == *", $library (>= "[0-9]* ]] || fail "Depends lacks $library: $depends"
done
# The one-copy rule needs no network library.
[[ $depends != *libqt6network* ]] || fail "Depends names Qt's network library: $depends"
[ "$(field Recommends)" = pkexec ] || fail "Recommends: $(field Recommends)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "Maintainer or Description missing"
dpkg-deb -f "$deb" Description | grep -q "demonstration image, not a firmware release" ||
  fail "the description does not say the package carries a demonstration image"

expected="./usr/bin/varnok -> ../lib/varnok/varnok
./usr/lib/varnok/varnok
./usr/lib/varnok/wnaspi32.so
./usr/share/applications/varnok.desktop
./usr/share/doc/varnok/changelog.gz
./usr/share/icons/hicolor/scalable/apps/varnok.svg
./usr/share/man/man1/varnok.1.gz
./usr/share/polkit-1/actions/org.varnok.run.policy"
listing=$(dpkg-deb -c "$deb")
actual=$(grep -v '^d' <<<"$listing" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sort)
[ "$actual" = "$expected" ] || fail "the package's files differ:"$'\n'"$actual"
grep -q '^-rwxr-xr-x root/root .* ./usr/lib/varnok/varnok$' <<<"$listing" || fail "the program is not root's and executable"
mkdir "$out/x"
dpkg-deb -x "$deb" "$out/x"
grep -q '/usr/lib/varnok/varnok<' "$out/x/usr/share/polkit-1/actions/org.varnok.run.policy" ||
  fail "the polkit action in the package does not name /usr/lib/varnok/varnok"
kind=$(file "$out/x/usr/lib/varnok/varnok")
[[ $kind == *", stripped"* ]] || fail "the packaged program is not stripped: $kind"
echo "deb good: $depends"

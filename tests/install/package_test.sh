#!/usr/bin/env bash
# Packs the build into a Debian package and checks its name, its control fields and
# its files, unpacks it into a throw-away root and runs the command from there, and
# has lintian look for errors.
#   package_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
need() { command -v "$1" >/dev/null || { echo "FAIL: $1 is missing; scripts/deps.sh --test installs $2"; exit 1; }; }
need dpkg-shlibdeps dpkg-dev
need lintian lintian

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
deb=$work/out/echotrap_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { fail "no $(basename "$deb") in: $(ls "$work/out")"; exit 1; }

# field ; what its value must match (an extended regular expression)
while IFS=';' read -r field pattern; do
    value=$(dpkg-deb -f "$deb" "$field")
    [[ $value =~ $pattern ]] || fail "$field is \"$value\", not /$pattern/"
done <<TABLE
Package;^echotrap$
Version;^${version//./\\.}$
Architecture;^$(dpkg --print-architecture)$
Section;^sound$
Maintainer;^[^<]+ <[^@>]+@[^>]+>$
Depends;(^|, )libc6 \(
Depends;(^|, )libpulse0 \(
Depends;(^|, )libsndfile1 \(
Depends;(^|, )libqt6widgets6 \(
Recommends;^fonts-liberation$
Description;^record the sound your computer plays
TABLE

dpkg-deb -c "$deb" >"$work/contents"
# Every entry belongs to root; sizes and dates aside, the listing is the file list.
awk '$2 != "root/root" { print "FAIL: not owned by root: " $0 }' "$work/contents" | grep . && failures=$((failures + 1))
for path in usr/lib/echotrap/echotrap usr/lib/echotrap/HAND-M.CUR usr/lib/echotrap/x/o.cjs \
    usr/share/applications/org.example.Echotrap.desktop \
    usr/share/metainfo/org.example.Echotrap.metainfo.xml \
    usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/echotrap.png \
    usr/share/doc/echotrap/copyright usr/share/doc/echotrap/changelog.gz \
    usr/share/man/man1/echotrap.1.gz; do
    grep -q " \./$path\$" "$work/contents" || fail "$path is not in the package"
done
grep -q ' \./usr/bin/echotrap -> \.\./lib/echotrap/echotrap$' "$work/contents" ||
    fail "usr/bin/echotrap is not a link to ../lib/echotrap/echotrap"

# The unpacked command runs from its link, with the libraries the package depends on.
dpkg-deb -x "$deb" "$work/root"
answer=$(env -i PATH=/usr/bin:/bin "$work/root/usr/bin/echotrap" --version 2>&1) ||
    fail "the unpacked program failed: $answer"
[ "$answer" = "Echotrap $version" ] || fail "the unpacked program answered \"$answer\""
zcat "$work/root/usr/share/doc/echotrap/changelog.gz" | head -n 1 | grep -q "^echotrap ($version) " ||
    fail "the changelog's latest entry is not for $version"

lintian --fail-on error "$deb" >"$work/lintian" 2>&1 ||
    fail "lintian: $(cat "$work/lintian")"

[ "$failures" = 0 ] && echo "package $(basename "$deb") checked"
exit $((failures > 0))

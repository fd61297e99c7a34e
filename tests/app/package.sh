#!/usr/bin/env bash
# The Debian package CPack makes: its version carries the build, it depends on
# what the program needs at run time (Qt's SVG plugins, `file` for xdg-open), it
# holds the manual page, copyright, changelog and the icon at every size, and
# lintian finds no error or warning in it.
#   package.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
build=$1; source=$2
for tool in cpack dpkg-deb dpkg-shlibdeps lintian file; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
out=$(mktemp -d "${TMPDIR:-/tmp}/pantrel-deb.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/pantrel_*.deb)

version=$(dpkg-deb -f "$deb" Version)
if git -C "$source" rev-parse HEAD >/dev/null 2>&1; then
  hash=$(git -C "$source" rev-parse --short HEAD)
  [[ $version =~ ^0\.71\+git[0-9]{14}\.$hash$ ]] || fail "version $version does not carry the commit $hash"
else
  [ "$version" = 0.71 ] || fail "version $version outside a git checkout"
fi
dpkg --compare-versions "$version" ge 0.71 || fail "version $version sorts before 0.71"

depends=$(dpkg-deb -f "$deb" Depends)
for need in "qt6-svg-plugins | libqt6svg6" file qt6-qpa-plugins xdg-utils; do
  [[ ", $depends," == *", $need,"* ]] || fail "Depends lacks $need: $depends"
done
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3 ] || fail "no long description"

dpkg-deb -x "$deb" "$out/root"
for f in usr/share/man/man1/pantrel.1.gz usr/share/doc/pantrel/copyright usr/share/doc/pantrel/changelog.gz; do
  [ -s "$out/root/$f" ] || fail "missing $f"
done
zcat "$out/root/usr/share/doc/pantrel/changelog.gz" | head -n1 | grep -qF "pantrel ($version) " || fail "the changelog's first entry is not $version"
for size in 16 22 24 32 48 64 128 256; do
  png=$out/root/usr/share/icons/hicolor/${size}x${size}/apps/pantrel.png
  file -b "$png" 2>/dev/null | grep -q "^PNG image data, $size x $size," || fail "no $size x $size PNG icon"
done

lintian --no-tag-display-limit "$deb" >"$out/lintian.log" 2>&1 || true
grep -E '^[EW]: ' "$out/lintian.log" && fail "lintian complains"
echo "ok: $version"

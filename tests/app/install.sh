#!/usr/bin/env bash
# `cmake --install` into a throw-away prefix puts every file where the desktop
# entry and the program expect it, and the desktop entry and AppStream file pass
# their validators.
#   install.sh BUILD_FOLDER LAUNCH_TEST_PROGRAM
set -euo pipefail
build=$1; probe=$2
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pantrel-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*"; exit 1; }
for f in bin/pantrel share/pantrel/help/Index.html share/pantrel/help/keyboardpt.html \
         share/applications/pantrel.desktop share/icons/hicolor/scalable/apps/pantrel.svg \
         share/metainfo/org.pantrel.Pantrel.metainfo.xml; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
[ -d "$prefix/lib/pantrel/add-ons/Tracker" ] || fail "missing the add-ons folder"
[ -x "$prefix/bin/pantrel" ] || fail "bin/pantrel is not executable"
desktop=$prefix/share/applications/pantrel.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/org.pantrel.Pantrel.metainfo.xml" || fail "appstreamcli validate"
grep -qx 'Exec=pantrel %U' "$desktop" || fail "Exec line"
grep -qx 'MimeType=inode/directory;' "$desktop" || fail "MimeType line"
grep -qx 'Icon=pantrel' "$desktop" || fail "Icon line"
grep -q '^Categories=.*FileManager;' "$desktop" || fail "Categories line"
# The icon is a real SVG picture.
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/pantrel.svg" || fail "icon is no SVG"
# A program in <prefix>/bin finds the installed help pages and add-ons folder.
cp "$probe" "$prefix/bin/pantrel-layout-probe"
PANTREL_INSTALLED_PREFIX=$prefix "$prefix/bin/pantrel-layout-probe" --gtest_filter='InstalledProgram.*' --gtest_brief=1 \
  || fail "the installed program does not find its files"
echo "ok"

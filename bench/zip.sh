#!/usr/bin/env bash
# Zip speed of Pantrel's archive code against Info-ZIP, in one run:
#   pack    /usr/include (names relative to /usr/) with zipbench and `zip -qr` (both level 6)
#   unpack  zip's archive with zipbench and `unzip -q`
#   list    a generated 100,000-member archive with zipbench and `unzip -l`
# Each command runs once to warm the caches, then the tools alternate RUNS times;
# the median time counts. Both archives are checked with `unzip -tq`, unpacked
# trees with diff -r. Prints the ratios Pantrel time / Info-ZIP time; the last
# line is the pack ratio.
# Usage: bench/zip.sh   (needs build/bench/zipbench: ninja -C build zipbench)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BENCH="$BUILD/bench/zipbench"
RUNS="${RUNS:-5}"
SRC_PARENT="${SRC_PARENT:-/usr}"
SRC_NAME="${SRC_NAME:-include}"
[ -x "$BENCH" ] || { echo "missing $BENCH: build it with ninja -C $BUILD zipbench" >&2; exit 1; }
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "needs zip and unzip" >&2; exit 1; }

WORK="$(mktemp -d /tmp/pantrel-zipbench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

# seconds COMMAND...: the wall time of one run, in seconds.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

pantrel_pack() { rm -f "$WORK/p.zip"; "$BENCH" pack "$WORK/p.zip" "$SRC_PARENT/" "$SRC_PARENT/$SRC_NAME"; }
zip_pack() { rm -f "$WORK/z.zip"; (cd "$SRC_PARENT" && zip -qr -6 "$WORK/z.zip" "$SRC_NAME"); }
pantrel_unpack() { rm -rf "$WORK/pu"; mkdir "$WORK/pu"; "$BENCH" unpack "$WORK/z.zip" "$WORK/pu"; }
unzip_unpack() { rm -rf "$WORK/zu"; mkdir "$WORK/zu"; unzip -q "$WORK/z.zip" -d "$WORK/zu"; }
pantrel_list() { "$BENCH" list "$WORK/many.zip"; }
unzip_list() { unzip -l "$WORK/many.zip"; }

echo "making the 100,000-member archive ..."
python3 - "$WORK/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(100000):
        z.writestr("d%03d/f%06d.txt" % (i % 1000, i), b"member %d\n" % i)
PY

# bench NAME PANTREL_FN INFOZIP_FN: prints the two medians and the ratio.
bench() {
    local name=$1 ours=$2 theirs=$3 a=() b=() i
    "$ours" >/dev/null 2>&1 || true; "$theirs" >/dev/null 2>&1 || true
    for ((i = 0; i < RUNS; i++)); do
        a+=("$(seconds "$ours")")
        b+=("$(seconds "$theirs")")
    done
    local ma mb
    ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
    printf '%-7s pantrel %.3f s   info-zip %.3f s\n' "$name" "$ma" "$mb" >&2
    awk -v a="$ma" -v b="$mb" 'BEGIN {printf "%.2f", a / b}'
}

echo "$(nproc) cores; data: $SRC_PARENT/$SRC_NAME ($(du -sh "$SRC_PARENT/$SRC_NAME" 2>/dev/null | cut -f1))"
pack_ratio=$(bench pack pantrel_pack zip_pack)
unzip -tq "$WORK/p.zip" >/dev/null || { echo "PANTREL ARCHIVE FAILS unzip -t" >&2; exit 1; }
unzip -tq "$WORK/z.zip" >/dev/null || { echo "ZIP ARCHIVE FAILS unzip -t" >&2; exit 1; }
psize=$(stat -c %s "$WORK/p.zip"); zsize=$(stat -c %s "$WORK/z.zip")
echo "sizes: pantrel $psize bytes, zip $zsize bytes ($(awk -v a="$psize" -v b="$zsize" 'BEGIN {printf "%+.2f", (a - b) * 100 / b}') %)"
unpack_ratio=$(bench unpack pantrel_unpack unzip_unpack)
diff -r -q --no-dereference "$WORK/pu" "$WORK/zu" >/dev/null || { echo "UNPACKED TREES DIFFER" >&2; exit 1; }
list_ratio=$(bench list pantrel_list unzip_list)
echo "ratio unpack/unzip: $unpack_ratio"
echo "ratio list/unzip-l: $list_ratio"
echo "ratio pack/zip: $pack_ratio"

#!/usr/bin/env bash
# Zip speed of Pantrel's archive code against Info-ZIP, in one unattended run
# (a few minutes):
#   pack    a copy of /usr/include without its links (so that both tools pack
#           the same regular files; zip would follow links to folders) with
#           zipbench and `zip -qr -6` (both at level 6, zlib's default)
#   unpack  zip's archive with zipbench and `unzip -q`
#   list    a generated 100,000-member archive with zipbench and `unzip -l`
# Each command runs once to warm the caches, then the two tools take turns
# (what a run leaves behind is removed before the next, untimed)
# RUNS times (the order swapping every round); the median counts, and the
# spread (fastest and slowest) is shown. Both archives must pass `unzip -tq`;
# Pantrel's archive unpacked by unzip, and zip's archive unpacked by Pantrel,
# must equal the source tree (diff -r). The compressed size is compared with
# zip's on the members both archives hold (the deflated data; zip's archive
# also holds folder entries and extra fields of its own). The load average is
# printed with every part: the figures mean little on a busy machine.
# Prints the ratios Pantrel time / Info-ZIP time; the last line is the pack ratio.
# Usage: bench/zip.sh   (needs build/bench/zipbench: ninja -C build zipbench)
#   RUNS=N (default 7), SRC=/some/folder to pack another tree (used as it is;
#   without links and empty folders, else the trees cannot compare equal).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BENCH="$BUILD/bench/zipbench"
RUNS="${RUNS:-7}"
[ -x "$BENCH" ] || { echo "missing $BENCH: build it with ninja -C $BUILD zipbench" >&2; exit 1; }
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "needs zip and unzip" >&2; exit 1; }
[ "$RUNS" -ge 5 ] || { echo "RUNS must be at least 5" >&2; exit 1; }

WORK="$(mktemp -d /tmp/pantrel-zipbench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"; }

# The tree to pack: SRC_PARENT/SRC_NAME.
if [ -n "${SRC:-}" ]; then
    SRC_PARENT="$(cd "$(dirname "$SRC")" && pwd)"
    SRC_NAME="$(basename "$SRC")"
else
    echo "copying /usr/include without its links (and the folders left empty) ..."
    mkdir "$WORK/tree"
    cp -R /usr/include "$WORK/tree/include"
    find "$WORK/tree/include" -type l -delete
    find "$WORK/tree/include" -depth -type d -empty -delete # the packer stores no folder entries
    SRC_PARENT="$WORK/tree"
    SRC_NAME="include"
fi

# seconds PREPARE COMMAND: the wall time of one run of COMMAND, in seconds,
# after PREPARE (which clears what the last run left, untimed).
seconds() {
    local start end
    "$1"
    start=$(date +%s.%N)
    "$2" >/dev/null 2>&1 || { echo "FAILED: $2" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
lowest() { printf '%s\n' "$@" | sort -g | head -1; }
highest() { printf '%s\n' "$@" | sort -g | tail -1; }

pantrel_pack() { "$BENCH" pack "$WORK/p.zip" "$SRC_PARENT/" "$SRC_PARENT/$SRC_NAME"; }
pantrel_pack_prep() { rm -f "$WORK/p.zip"; }
zip_pack() { (cd "$SRC_PARENT" && zip -qr -6 "$WORK/z.zip" "$SRC_NAME"); }
zip_pack_prep() { rm -f "$WORK/z.zip"; }
pantrel_unpack() { "$BENCH" unpack "$WORK/z.zip" "$WORK/pu"; }
pantrel_unpack_prep() { rm -rf "$WORK/pu"; mkdir "$WORK/pu"; }
unzip_unpack() { unzip -q "$WORK/z.zip" -d "$WORK/zu"; }
unzip_unpack_prep() { rm -rf "$WORK/zu"; mkdir "$WORK/zu"; }
pantrel_list() { "$BENCH" list "$WORK/many.zip"; }
pantrel_list_prep() { :; }
unzip_list() { unzip -l "$WORK/many.zip"; }
unzip_list_prep() { :; }

echo "making the 100,000-member archive ..."
python3 - "$WORK/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(100000):
        z.writestr("d%03d/f%06d.txt" % (i % 1000, i), b"member %d\n" % i)
PY

# bench NAME PANTREL_FN INFOZIP_FN: prints the medians with their spread to
# stderr and the ratio of the medians to stdout.
bench() {
    local name=$1 ours=$2 theirs=$3 a=() b=() i
    echo "$name: $(load)" >&2
    seconds "${ours}_prep" "$ours" >/dev/null; seconds "${theirs}_prep" "$theirs" >/dev/null
    for ((i = 0; i < RUNS; i++)); do
        if ((i % 2 == 0)); then
            a+=("$(seconds "${ours}_prep" "$ours")"); b+=("$(seconds "${theirs}_prep" "$theirs")")
        else
            b+=("$(seconds "${theirs}_prep" "$theirs")"); a+=("$(seconds "${ours}_prep" "$ours")")
        fi
    done
    local ma mb
    ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
    printf '%-7s pantrel %.3f s (%.3f-%.3f)   info-zip %.3f s (%.3f-%.3f)   %d runs each\n' "$name" \
        "$ma" "$(lowest "${a[@]}")" "$(highest "${a[@]}")" "$mb" "$(lowest "${b[@]}")" "$(highest "${b[@]}")" "$RUNS" >&2
    awk -v a="$ma" -v b="$mb" 'BEGIN {printf "%.2f", a / b}'
}

echo "data: $SRC_PARENT/$SRC_NAME ($(du -sh "$SRC_PARENT/$SRC_NAME" | cut -f1), $(find "$SRC_PARENT/$SRC_NAME" -type f | wc -l) files)"
pack_ratio=$(bench pack pantrel_pack zip_pack)
unzip -tq "$WORK/p.zip" >/dev/null || { echo "PANTREL ARCHIVE FAILS unzip -t" >&2; exit 1; }
unzip -tq "$WORK/z.zip" >/dev/null || { echo "ZIP ARCHIVE FAILS unzip -t" >&2; exit 1; }
mkdir "$WORK/check"
unzip -q "$WORK/p.zip" -d "$WORK/check"
diff -r -q --no-dereference "$SRC_PARENT/$SRC_NAME" "$WORK/check/$SRC_NAME" >/dev/null ||
    { echo "PANTREL ARCHIVE DIFFERS FROM THE SOURCE TREE" >&2; exit 1; }
rm -rf "$WORK/check"
echo "both archives pass unzip -t; Pantrel's unpacks to the source tree"
python3 - "$WORK/p.zip" "$WORK/z.zip" <<'PY'
import os, sys, zipfile
ours, theirs = ({i.filename: i for i in zipfile.ZipFile(n).infolist() if not i.is_dir()} for n in sys.argv[1:3])
common = [n for n in ours if n in theirs and ours[n].file_size == theirs[n].file_size]
a = sum(ours[n].compress_size for n in common)
b = sum(theirs[n].compress_size for n in common)
print("compressed data of the %d members both hold: pantrel %d bytes, zip %d bytes (%+.2f %%)"
      % (len(common), a, b, (a - b) * 100 / b))
sa, sb = os.path.getsize(sys.argv[1]), os.path.getsize(sys.argv[2])
print("archive files: pantrel %d bytes (%d members), zip %d bytes (%d members with %d folder entries) (%+.2f %%)"
      % (sa, len(ours), sb, len(theirs), len(zipfile.ZipFile(sys.argv[2]).infolist()) - len(theirs), (sa - sb) * 100 / sb))
PY
unpack_ratio=$(bench unpack pantrel_unpack unzip_unpack)
diff -r -q --no-dereference "$WORK/pu" "$WORK/zu" >/dev/null || { echo "UNPACKED TREES DIFFER" >&2; exit 1; }
diff -r -q --no-dereference "$SRC_PARENT/$SRC_NAME" "$WORK/pu/$SRC_NAME" >/dev/null ||
    { echo "PANTREL'S UNPACKED TREE DIFFERS FROM THE SOURCE TREE" >&2; exit 1; }
echo "the unpacked trees equal each other and the source tree"
list_ratio=$(bench list pantrel_list unzip_list)
echo "end: $(load)"
echo "ratio unpack/unzip: $unpack_ratio"
echo "ratio list/unzip-l: $list_ratio"
echo "ratio pack/zip: $pack_ratio"

#!/usr/bin/env bash
# Zip speed of Pantrel's archive code against Info-ZIP, in one unattended run
# (a few minutes):
#   pack    a copy of /usr/include without its links (so that both tools pack
#           the same regular files; zip would follow links to folders) with
#           zipbench and `zip -qr -6` (both at level 6, zlib's default), beside
#           `7z a -tzip -mmt=on` (7-Zip's zip on all cores, at its own default
#           level) and zipbench on one thread (ZIPBENCH_THREADS=1)
#   unpack  zip's archive with zipbench and `unzip -q`
#   list    a generated 100,000-member archive with zipbench and `unzip -l`
# Each command runs once to warm the caches, then the tools take turns
# (what a run leaves behind is removed before the next, untimed)
# RUNS times (the order rotating every round); the median counts, and the
# spread (fastest and slowest) is shown. Every archive packed must pass
# `unzip -tq`, every unpacked tree equal the source and every listing count the
# members, each checked right after its run, before the next is timed;
# Pantrel's archive unpacked by unzip, and zip's archive unpacked by Pantrel,
# must equal the source tree (diff -r). The compressed size is compared with
# zip's on the members both archives hold (the deflated data; zip's archive
# also holds folder entries and extra fields of its own). The load average is
# printed with every part: the figures mean little on a busy machine.
# Prints the ratios Pantrel time / Info-ZIP time (and / 7-Zip's, and of Pantrel
# on one thread / Info-ZIP's); the last line is the pack ratio.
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
command -v 7z >/dev/null || { echo "needs 7z (p7zip-full; scripts/install-deps.sh --bench)" >&2; exit 1; }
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
# after PREPARE (which clears what the last run left, untimed); COMMAND_check,
# when there is one, checks what the run made (untimed).
seconds() {
    local start end
    "$1"
    start=$(date +%s.%N)
    "$2" >"$WORK/out" 2>&1 || { echo "FAILED: $2" >&2; exit 1; }
    end=$(date +%s.%N)
    if declare -F "${2}_check" >/dev/null; then "${2}_check" || { echo "CHECK FAILED: $2" >&2; exit 1; }; fi
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
lowest() { printf '%s\n' "$@" | sort -g | head -1; }
highest() { printf '%s\n' "$@" | sort -g | tail -1; }

pantrel_pack() { "$BENCH" pack "$WORK/p.zip" "$SRC_PARENT/" "$SRC_PARENT/$SRC_NAME"; }
pantrel_pack_prep() { rm -f "$WORK/p.zip"; }
zip_pack() { (cd "$SRC_PARENT" && zip -qr -6 "$WORK/z.zip" "$SRC_NAME"); }
zip_pack_prep() { rm -f "$WORK/z.zip"; }
sevenz_pack() { (cd "$SRC_PARENT" && 7z a -tzip -mmt=on "$WORK/s.zip" "$SRC_NAME"); }
sevenz_pack_prep() { rm -f "$WORK/s.zip"; }
pantrel1_pack() { ZIPBENCH_THREADS=1 "$BENCH" pack "$WORK/p1.zip" "$SRC_PARENT/" "$SRC_PARENT/$SRC_NAME"; }
pantrel1_pack_prep() { rm -f "$WORK/p1.zip"; }
pantrel_pack_check() { unzip -tq "$WORK/p.zip" >/dev/null; }
zip_pack_check() { unzip -tq "$WORK/z.zip" >/dev/null; }
sevenz_pack_check() { unzip -tq "$WORK/s.zip" >/dev/null; }
pantrel1_pack_check() { unzip -tq "$WORK/p1.zip" >/dev/null; }
pantrel_unpack_check() { diff -r -q --no-dereference "$SRC_PARENT/$SRC_NAME" "$WORK/pu/$SRC_NAME" >/dev/null; }
unzip_unpack_check() { diff -r -q --no-dereference "$SRC_PARENT/$SRC_NAME" "$WORK/zu/$SRC_NAME" >/dev/null; }
pantrel_list_check() { grep -q '^100000 members' "$WORK/out"; }
unzip_list_check() { tail -1 "$WORK/out" | grep -q ' 100000 files'; }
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

# bench NAME PANTREL_FN INFOZIP_FN [MORE_FN...]: the tools take turns, the order
# rotated every round; prints Pantrel's and Info-ZIP's medians with their spread
# to stderr and the ratio of the medians to stdout. The medians of every tool are
# kept in `med` (by function name) and their spreads in `spr`.
declare -A med spr
bench() {
    local name=$1 ours=$2 theirs=$3 tools=("${@:2}") n=$(($# - 1)) i j t
    declare -A times=()
    echo "$name: $(load)" >&2
    for t in "${tools[@]}"; do seconds "${t}_prep" "$t" >/dev/null; done
    for ((i = 0; i < RUNS; i++)); do
        for ((j = 0; j < n; j++)); do
            t=${tools[$(((i + j) % n))]}
            times[$t]+="$(seconds "${t}_prep" "$t") "
        done
    done
    for t in "${tools[@]}"; do
        # shellcheck disable=SC2086
        med[$t]=$(median ${times[$t]}); spr[$t]=$(printf '%.3f-%.3f' "$(lowest ${times[$t]})" "$(highest ${times[$t]})")
    done
    printf '%-7s pantrel %.3f s (%s)   info-zip %.3f s (%s)   %d runs each\n' "$name" \
        "${med[$ours]}" "${spr[$ours]}" "${med[$theirs]}" "${spr[$theirs]}" "$RUNS" >&2
    awk -v a="${med[$ours]}" -v b="${med[$theirs]}" 'BEGIN {printf "%.2f", a / b}'
}

echo "data: $SRC_PARENT/$SRC_NAME ($(du -sh "$SRC_PARENT/$SRC_NAME" | cut -f1), $(find "$SRC_PARENT/$SRC_NAME" -type f | wc -l) files)"
bench pack pantrel_pack zip_pack sevenz_pack pantrel1_pack >"$WORK/ratio"
pack_ratio=$(cat "$WORK/ratio")
printf '%-7s pantrel %.3f s (%s)   7z -mmt=on %.3f s (%s)   %d runs each\n' pack \
    "${med[pantrel_pack]}" "${spr[pantrel_pack]}" "${med[sevenz_pack]}" "${spr[sevenz_pack]}" "$RUNS" >&2
printf '%-7s pantrel on 1 thread %.3f s (%s)   info-zip %.3f s (%s)   %d runs each\n' pack \
    "${med[pantrel1_pack]}" "${spr[pantrel1_pack]}" "${med[zip_pack]}" "${spr[zip_pack]}" "$RUNS" >&2
pack7z_ratio=$(awk -v a="${med[pantrel_pack]}" -v b="${med[sevenz_pack]}" 'BEGIN {printf "%.2f", a / b}')
pack1_ratio=$(awk -v a="${med[pantrel1_pack]}" -v b="${med[zip_pack]}" 'BEGIN {printf "%.2f", a / b}')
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
echo "ratio pack/7z: $pack7z_ratio"
echo "ratio pack-1-thread/zip: $pack1_ratio"
echo "ratio pack/zip: $pack_ratio"

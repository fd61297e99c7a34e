#!/usr/bin/env bash
# SHA-256 speed of Pantrel's checksum code against sha256sum, in one run:
#   (a) tree: 10,000 files of 1 to 64 KiB in 100 folders,
#   (b) big:  one 2 GiB file.
# Both tools hash the same list of files in the same order; each reads the data
# once untimed to warm the page cache, then they take turns (who goes first
# alternating) RUNS times. Medians count; min..max is printed beside them. Every
# output of checksumbench is compared with sha256sum's, byte for byte.
# Pantrel hashes on several threads (up to 8), sha256sum on one: on 4 cores or
# more the tree should take at most half of sha256sum's time; the single file
# is one thread each, the same library speed.
# The data goes to WORKDIR (default: TMPDIR, else /tmp); about 2.5 GB must be free.
# The last line is the worse of the two ratios (Pantrel's median over sha256sum's):
#   ratio sha256/sha256sum: X.XX
# Usage: bench/checksum.sh   (needs build/bench/checksumbench: ninja -C build checksumbench)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BENCH="$BUILD/bench/checksumbench"
RUNS="${RUNS:-5}"
[ -x "$BENCH" ] || { echo "missing $BENCH: build it with ninja -C $BUILD checksumbench" >&2; exit 1; }
command -v sha256sum >/dev/null || { echo "missing sha256sum (coreutils)" >&2; exit 1; }

PLACE="${WORKDIR:-${TMPDIR:-/tmp}}"
need_kb=$((2600 * 1024))
free_kb=$(df -Pk "$PLACE" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$need_kb" ]; then
    echo "not enough space in $PLACE: $((free_kb / 1024)) MiB free, $((need_kb / 1024)) MiB needed" >&2
    exit 1
fi
WORK="$(mktemp -d "$PLACE/pantrel-checksum-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
echo "making the data in $WORK ..."
python3 - "$WORK/data" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(42)
os.mkdir(root)
os.mkdir(os.path.join(root, "tree"))
for d in range(100):
    folder = os.path.join(root, "tree", "dir%03d" % d)
    os.mkdir(folder)
    for f in range(100):
        with open(os.path.join(folder, "file%03d.bin" % f), "wb") as out:
            out.write(rnd.randbytes(rnd.randint(1024, 64 * 1024)))
block = rnd.randbytes(1 << 20)
with open(os.path.join(root, "big.bin"), "wb") as out:
    for i in range(2048):
        out.write(block[i:] + block[:i])
PY
cd "$WORK/data"
find tree -type f -print0 | sort -z >"$WORK/tree.list"
printf 'big.bin\0' >"$WORK/big.list"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f..%.3f", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
worse() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }

# run TOOL SET OUT: hashes the set's list with the tool into OUT, prints the seconds.
run() {
    local start end
    start=$(now)
    case "$1" in
    pantrel) "$BENCH" SHA-256 "$WORK/$2.list" >"$3" ;;
    sha256sum) xargs -0 sha256sum -- <"$WORK/$2.list" >"$3" ;;
    esac
    end=$(now)
    elapsed "$start" "$end"
}

worst=0
for set in tree big; do
    # Warm the cache and check that both say the same.
    run pantrel "$set" "$WORK/out.pantrel" >/dev/null
    run sha256sum "$set" "$WORK/out.sha256sum" >/dev/null
    cmp -s "$WORK/out.pantrel" "$WORK/out.sha256sum" || { echo "OUTPUTS DIFFER for $set" >&2; exit 1; }
    declare -A times=([pantrel]="" [sha256sum]="")
    for ((i = 0; i < RUNS; i++)); do
        if ((i % 2 == 0)); then order=(pantrel sha256sum); else order=(sha256sum pantrel); fi
        for t in "${order[@]}"; do
            times[$t]+="$(run "$t" "$set" "$WORK/out.$t") "
        done
        cmp -s "$WORK/out.pantrel" "$WORK/out.sha256sum" || { echo "OUTPUTS DIFFER for $set" >&2; exit 1; }
    done
    echo "$set ($RUNS runs each, median and min..max in seconds; load $(cut -d' ' -f1-3 /proc/loadavg)):"
    declare -A med=()
    for t in pantrel sha256sum; do
        # shellcheck disable=SC2086
        set -- ${times[$t]}
        med[$t]=$(median "$@")
        printf '  %-9s %8.3f  (%s)  runs: %s\n' "$t" "${med[$t]}" "$(spread "$@")" "$*"
    done
    r=$(ratio "${med[pantrel]}" "${med[sha256sum]}")
    printf '  ratio %s: %.2f\n' "$set" "$r"
    worst=$(worse "$r" "$worst")
    unset times med
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'ratio sha256/sha256sum: %.2f\n' "$worst"

#!/usr/bin/env bash
# Speed of Pantrel's folder comparison against diff, in one run, on two trees
# of 100,000 files (1 to 8 KiB, in 1,000 folders) that differ in 1 % of them:
# half of those are longer on the right, half hold other bytes of the same
# size and time.
#   quick:   by name, size and time  against  diff -rq --no-dereference
#   content: also by content         against  diff -rq
# (diff reads the bytes of every pair of files of one size either way.) Both
# tools read the trees once untimed to warm the page cache, then take turns
# (who goes first alternating) RUNS times; medians count, min..max beside them.
# Every run's answer is checked: quick finds the 500 longer files, content all
# 1,000, and diff names the same 1,000.
# The last line is the worse of the two ratios (Pantrel's median over diff's):
#   ratio compare/diff: X.XX
# Usage: bench/compare.sh   (needs build/bench/comparebench: ninja -C build comparebench)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BENCH="$BUILD/bench/comparebench"
RUNS="${RUNS:-5}"
[ -x "$BENCH" ] || { echo "missing $BENCH: build it with ninja -C $BUILD comparebench" >&2; exit 1; }
command -v diff >/dev/null || { echo "missing diff (diffutils)" >&2; exit 1; }

PLACE="${WORKDIR:-${TMPDIR:-/tmp}}"
WORK="$(mktemp -d "$PLACE/pantrel-compare-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
echo "making the trees in $WORK ..."
python3 - "$WORK" <<'PY'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(7)
left, right = os.path.join(work, "left"), os.path.join(work, "right")
changed = set(rnd.sample(range(100000), 1000))
for side in (left, right):
    os.mkdir(side)
for d in range(1000):
    for side in (left, right):
        os.mkdir(os.path.join(side, "dir%03d" % d))
    for f in range(100):
        n = d * 100 + f
        name = os.path.join("dir%03d" % d, "file%02d.bin" % f)
        data = rnd.randbytes(rnd.randint(1024, 8192))
        other = data
        if n in changed:
            other = data + b"x" if n % 2 == 0 else bytes([data[0] ^ 1]) + data[1:]
        for side, content in ((left, data), (right, other)):
            path = os.path.join(side, name)
            with open(path, "wb") as out:
                out.write(content)
            os.utime(path, (1600000000 + n, 1600000000 + n))
with open(os.path.join(work, "longer"), "w") as out:
    out.write("%d\n" % sum(1 for n in changed if n % 2 == 0))
PY
expected_quick=$(cat "$WORK/longer")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f..%.3f", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
worse() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }

# run TOOL MODE: compares the trees into $WORK/out.TOOL, prints the seconds.
run() {
    local start end
    start=$(now)
    case "$1" in
    pantrel) "$BENCH" "$2" "$WORK/left" "$WORK/right" >"$WORK/out.pantrel" ;;
    diff)
        if [ "$2" = quick ]; then diff -rq --no-dereference "$WORK/left" "$WORK/right" >"$WORK/out.diff" || true
        else diff -rq "$WORK/left" "$WORK/right" >"$WORK/out.diff" || true; fi ;;
    esac
    end=$(now)
    elapsed "$start" "$end"
}

check() { # MODE: both answers hold what the trees differ in
    local want=1000
    [ "$1" = quick ] && want=$expected_quick
    [ "$(wc -l <"$WORK/out.pantrel")" -eq "$want" ] || { echo "PANTREL FOUND $(wc -l <"$WORK/out.pantrel"), NOT $want ($1)" >&2; exit 1; }
    [ "$(wc -l <"$WORK/out.diff")" -eq 1000 ] || { echo "DIFF FOUND $(wc -l <"$WORK/out.diff"), NOT 1000" >&2; exit 1; }
}

worst=0
for mode in quick content; do
    run pantrel "$mode" >/dev/null
    run diff "$mode" >/dev/null
    check "$mode"
    declare -A times=([pantrel]="" [diff]="")
    for ((i = 0; i < RUNS; i++)); do
        if ((i % 2 == 0)); then order=(pantrel diff); else order=(diff pantrel); fi
        for t in "${order[@]}"; do
            times[$t]+="$(run "$t" "$mode") "
        done
        check "$mode"
    done
    echo "$mode ($RUNS runs each, median and min..max in seconds; load $(cut -d' ' -f1-3 /proc/loadavg)):"
    declare -A med=()
    for t in pantrel diff; do
        # shellcheck disable=SC2086
        set -- ${times[$t]}
        med[$t]=$(median "$@")
        printf '  %-8s %8.3f  (%s)  runs: %s\n' "$t" "${med[$t]}" "$(spread "$@")" "$*"
    done
    r=$(ratio "${med[pantrel]}" "${med[diff]}")
    printf '  ratio %s: %.2f\n' "$mode" "$r"
    worst=$(worse "$r" "$worst")
    unset times med
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'ratio compare/diff: %.2f\n' "$worst"

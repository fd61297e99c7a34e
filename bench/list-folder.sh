#!/usr/bin/env bash
# Listing speed. A folder of 100,000 files and 1,000 folders is listed in turn
# by `ls -l`, by the same-work floor on one thread (bench/floor.c: getdents, one
# lstat per entry, sort), by the parallel same-work floor (bench/pfloor.c: the
# same work on every core, statx of the fields the rows use, merge sort) and by
# a Pantrel pane (bench/listbench: from the call that shows the folder to the
# painted, ordered list), RUNS rounds with the order of the tools rotated;
# medians with their spread. Then a folder of 1,000,000 entries, listed by the
# two floors and the pane in rotated order: the longest stall of the GUI thread
# while it is listed, the memory a row costs (resident-set growth of the first
# listing divided by the rows) and the whole process's resident memory per row,
# idle after the listing and at its peak. Every listing is checked before the
# next one is timed: the rows listed, and their order against the floor's. The
# folders live under a temporary folder removed at the end.
# Last lines: "ratio pantrel/pfloor: X.XX" (the worse of 101k and 1M) and
# "memory: N bytes per row (idle), M (peak)" (whole process, at 1M).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
runs=${RUNS:-5}
[ "$runs" -ge 5 ] || { echo "RUNS must be at least 5" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pantrel-list.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if [ ! -x "$build/bench/listbench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target listbench >/dev/null
fi
floor=$build/bench/floor
if [ ! -x "$floor" ] || [ "$root/bench/floor.c" -nt "$floor" ]; then
  ${CC:-cc} -O2 -o "$floor" "$root/bench/floor.c"
fi
pfloor=$build/bench/pfloor
if [ ! -x "$pfloor" ] || [ "$root/bench/pfloor.c" -nt "$pfloor" ]; then
  ${CC:-cc} -O2 -pthread -o "$pfloor" "$root/bench/pfloor.c"
fi

# make FOLDER FILES FOLDERS EVERY: empty files with assorted extensions, every
# EVERY-th one holding up to 4,000 bytes.
make_folder() {
  mkdir -p "$1"
  python3 - "$@" <<'PY'
import os, sys
d, files, folders, every = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
exts = ["txt", "jpg", "c", "h", "png", "pdf", "html", "md", "zip", "o"]
data = b"x" * 4000
for i in range(files):
    fd = os.open(os.path.join(d, "file%07d.%s" % (i, exts[i % len(exts)])), os.O_WRONLY | os.O_CREAT, 0o644)
    if i % every == 0:
        os.write(fd, data[: i % 4000])
    os.close(fd)
for i in range(folders):
    os.mkdir(os.path.join(d, "folder%04d" % i))
PY
}

# median and spread of the numbers on stdin: "median (min-max)"
stats() { sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "%.2f (%.2f-%.2f)\n", m, v[1], v[NR]}'; }
median() { stats | awk '{print $1}'; }
field() { awk -v k="$1" '$1 == k {print $2}'; }
now_us() { echo $(( $(date +%s%N) / 1000 )); }

# check NAME OUT EXPECTED_ROWS ORDER_FILE: the rows listed and their order.
check() {
  local rows sorted
  rows=$(echo "$2" | field rows); sorted=$(echo "$2" | field sorted)
  if [ "$rows" != "$3" ] || [ "$sorted" != 1 ]; then
    echo "CHECK FAILED: $1 listed $rows rows (expected $3), sorted=$sorted" >&2; exit 1
  fi
  if [ -n "${4:-}" ] && ! cmp -s "$4" "$tmp/floor-order"; then
    echo "CHECK FAILED: $1 rows are not in the floor's order" >&2; exit 1
  fi
}

# pcheck OUT EXPECTED: the parallel floor listed every entry.
pcheck() {
  local n
  n=$(echo "$1" | field entries)
  [ "$n" = "$2" ] || { echo "CHECK FAILED: pfloor listed $n entries (expected $2)" >&2; exit 1; }
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
small=$tmp/100k
make_folder "$small" 100000 1000 3
big=$tmp/1M
make_folder "$big" 999000 1000 30

# Warm the caches for every tool alike.
ls -l --color=never "$small" >/dev/null
"$floor" -o "$tmp/floor-order" "$small" >/dev/null
[ "$(wc -l <"$tmp/floor-order")" = 101000 ] || { echo "CHECK FAILED: floor listed $(wc -l <"$tmp/floor-order") entries" >&2; exit 1; }
"$pfloor" -o "$tmp/pfloor-order" "$small" >/dev/null
cmp -s "$tmp/pfloor-order" "$tmp/floor-order" || { echo "CHECK FAILED: pfloor's order is not the floor's" >&2; exit 1; }

: >"$tmp/ls"; : >"$tmp/floor"; : >"$tmp/pfloor"; : >"$tmp/pantrel"; : >"$tmp/first"
run_ls() { local s e; s=$(now_us); ls -l --color=never "$small" >/dev/null; e=$(now_us)
  awk -v u=$((e - s)) 'BEGIN {printf "%.2f\n", u / 1000}' >>"$tmp/ls"; }
run_floor() { "$floor" "$small" | field floor_ms >>"$tmp/floor"; }
run_pfloor() { local out; out=$("$pfloor" "$small"); pcheck "$out" 101000; echo "$out" | field floor_ms >>"$tmp/pfloor"; }
run_pantrel() {
  local out order=""
  [ "$1" = 1 ] && order="--order $tmp/pantrel-order"
  # shellcheck disable=SC2086
  out=$("$build/bench/listbench" "$small" $order 2>/dev/null)
  check "pantrel (100k)" "$out" 101001 ${order:+"$tmp/pantrel-order"}
  echo "$out" | field pantrel_ms >>"$tmp/pantrel"
}
for round in $(seq "$runs"); do
  case $((round % 4)) in
    1) run_ls; run_floor; run_pfloor; run_pantrel "$round" ;;
    2) run_floor; run_pfloor; run_pantrel "$round"; run_ls ;;
    3) run_pfloor; run_pantrel "$round"; run_ls; run_floor ;;
    0) run_pantrel "$round"; run_ls; run_floor; run_pfloor ;;
  esac
done
echo "folder of 101,000 entries: 101,001 rows listed by pantrel in every run, in the floor's order"
echo "ls -l:   $(stats <"$tmp/ls") ms, median (spread) of $runs"
echo "floor:   $(stats <"$tmp/floor") ms"
echo "pfloor:  $(stats <"$tmp/pfloor") ms ($(nproc) threads)"
echo "pantrel: $(stats <"$tmp/pantrel") ms"

# The big folder: floor for its order and time, then the pane in fresh processes.
ls -f "$big" >/dev/null
"$floor" -o "$tmp/floor-order" "$big" >/dev/null
"$pfloor" -o "$tmp/pfloor-order" "$big" >/dev/null
cmp -s "$tmp/pfloor-order" "$tmp/floor-order" || { echo "CHECK FAILED: pfloor's order at 1M is not the floor's" >&2; exit 1; }
: >"$tmp/floor1m"; : >"$tmp/pfloor1m"; : >"$tmp/pantrel1m"; : >"$tmp/stall"; : >"$tmp/mem"
: >"$tmp/idle"; : >"$tmp/peak"
run_floor1m() { "$floor" "$big" | field floor_ms >>"$tmp/floor1m"; }
run_pfloor1m() { local out; out=$("$pfloor" "$big"); pcheck "$out" 1000000; echo "$out" | field floor_ms >>"$tmp/pfloor1m"; }
run_pantrel1m() {
  local out order=""
  [ "$1" = 1 ] && order="--order $tmp/pantrel-order"
  # shellcheck disable=SC2086
  out=$("$build/bench/listbench" "$big" $order 2>/dev/null)
  check "pantrel (1M)" "$out" 1000001 ${order:+"$tmp/pantrel-order"}
  echo "$out" | field pantrel_ms >>"$tmp/pantrel1m"
  echo "$out" | field first_rows_ms >>"$tmp/first"
  echo "$out" | field stall_ms >>"$tmp/stall"
  echo "$out" | field bytes_per_row >>"$tmp/mem"
  echo "$out" | field idle_bytes_per_row >>"$tmp/idle"
  echo "$out" | field peak_bytes_per_row >>"$tmp/peak"
}
for round in $(seq "$runs"); do
  case $((round % 3)) in
    1) run_floor1m; run_pfloor1m; run_pantrel1m "$round" ;;
    2) run_pfloor1m; run_pantrel1m "$round"; run_floor1m ;;
    0) run_pantrel1m "$round"; run_floor1m; run_pfloor1m ;;
  esac
done
echo "folder of 1,000,000 entries: 1,000,001 rows listed by pantrel in every run, in the floor's order"
echo "floor at 1M:   $(stats <"$tmp/floor1m") ms"
echo "pfloor at 1M:  $(stats <"$tmp/pfloor1m") ms ($(nproc) threads)"
echo "pantrel at 1M: $(stats <"$tmp/pantrel1m") ms; first rows shown at $(stats <"$tmp/first") ms"
echo "longest GUI stall at 1M: $(stats <"$tmp/stall") ms"
echo "memory at 1M: $(stats <"$tmp/mem") bytes per row (resident-set growth / rows)"
echo "whole process at 1M: idle $(stats <"$tmp/idle") bytes per row, peak $(stats <"$tmp/peak") (resident set / rows)"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

p=$(median <"$tmp/pantrel"); l=$(median <"$tmp/ls"); f=$(median <"$tmp/floor")
awk -v p="$p" -v f="$f" 'BEGIN {printf "ratio pantrel/floor: %.2f\n", p / f}'
awk -v s="$(median <"$tmp/stall")" 'BEGIN {printf "stall at 1M: %.0f ms\n", s}'
awk -v m="$(median <"$tmp/mem")" 'BEGIN {printf "memory: %.0f bytes per row\n", m}'
awk -v p="$p" -v l="$l" 'BEGIN {printf "ratio pantrel/ls: %.2f\n", p / l}'
pf=$(median <"$tmp/pfloor"); p1=$(median <"$tmp/pantrel1m"); pf1=$(median <"$tmp/pfloor1m")
awk -v p="$p" -v f="$pf" 'BEGIN {printf "ratio pantrel/pfloor at 101k: %.2f\n", p / f}'
awk -v p="$p1" -v f="$pf1" 'BEGIN {printf "ratio pantrel/pfloor at 1M: %.2f\n", p / f}'
awk -v a="$p" -v b="$pf" -v c="$p1" -v d="$pf1" 'BEGIN {r = a / b; if (c / d > r) r = c / d; printf "ratio pantrel/pfloor: %.2f\n", r}'
awk -v i="$(median <"$tmp/idle")" -v k="$(median <"$tmp/peak")" 'BEGIN {printf "memory: %.0f bytes per row (idle), %.0f (peak)\n", i, k}'

#!/usr/bin/env bash
# Listing speed. A folder of 100,000 files and 1,000 folders is listed in turn
# by `ls -l`, by the same-work floor (bench/floor.c: getdents, one lstat per
# entry, sort, on one thread) and by a Pantrel pane (bench/listbench: from the
# call that shows the folder to the painted, ordered list), RUNS rounds with
# the order of the tools rotated; medians with their spread. Then a folder of
# 1,000,000 entries: the longest stall of the GUI thread while it is listed
# and the memory a row costs (resident-set growth of the first listing divided
# by the rows). Every listing is checked: the rows listed and their order
# against the floor's. The folders live under a temporary folder removed at
# the end. Last line: "ratio pantrel/ls: X.XX".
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

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
small=$tmp/100k
make_folder "$small" 100000 1000 3
big=$tmp/1M
make_folder "$big" 999000 1000 30

# Warm the caches for every tool alike.
ls -l --color=never "$small" >/dev/null
"$floor" -o "$tmp/floor-order" "$small" >/dev/null
[ "$(wc -l <"$tmp/floor-order")" = 101000 ] || { echo "CHECK FAILED: floor listed $(wc -l <"$tmp/floor-order") entries" >&2; exit 1; }

: >"$tmp/ls"; : >"$tmp/floor"; : >"$tmp/pantrel"; : >"$tmp/first"
run_ls() { local s e; s=$(now_us); ls -l --color=never "$small" >/dev/null; e=$(now_us)
  awk -v u=$((e - s)) 'BEGIN {printf "%.2f\n", u / 1000}' >>"$tmp/ls"; }
run_floor() { "$floor" "$small" | field floor_ms >>"$tmp/floor"; }
run_pantrel() {
  local out order=""
  [ "$1" = 1 ] && order="--order $tmp/pantrel-order"
  # shellcheck disable=SC2086
  out=$("$build/bench/listbench" "$small" $order 2>/dev/null)
  check "pantrel (100k)" "$out" 101001 ${order:+"$tmp/pantrel-order"}
  echo "$out" | field pantrel_ms >>"$tmp/pantrel"
}
for round in $(seq "$runs"); do
  case $((round % 3)) in
    1) run_ls; run_floor; run_pantrel "$round" ;;
    2) run_floor; run_pantrel "$round"; run_ls ;;
    0) run_pantrel "$round"; run_ls; run_floor ;;
  esac
done
echo "folder of 101,000 entries: 101,001 rows listed by pantrel in every run, in the floor's order"
echo "ls -l:   $(stats <"$tmp/ls") ms, median (spread) of $runs"
echo "floor:   $(stats <"$tmp/floor") ms"
echo "pantrel: $(stats <"$tmp/pantrel") ms"

# The big folder: floor for its order and time, then the pane in fresh processes.
ls -f "$big" >/dev/null
"$floor" -o "$tmp/floor-order" "$big" >/dev/null
: >"$tmp/floor1m"; : >"$tmp/pantrel1m"; : >"$tmp/stall"; : >"$tmp/mem"
for round in $(seq "$runs"); do
  order=""
  [ "$round" = 1 ] && order="--order $tmp/pantrel-order"
  "$floor" "$big" | field floor_ms >>"$tmp/floor1m"
  # shellcheck disable=SC2086
  out=$("$build/bench/listbench" "$big" $order 2>/dev/null)
  check "pantrel (1M)" "$out" 1000001 ${order:+"$tmp/pantrel-order"}
  echo "$out" | field pantrel_ms >>"$tmp/pantrel1m"
  echo "$out" | field first_rows_ms >>"$tmp/first"
  echo "$out" | field stall_ms >>"$tmp/stall"
  echo "$out" | field bytes_per_row >>"$tmp/mem"
done
echo "folder of 1,000,000 entries: 1,000,001 rows listed by pantrel in every run, in the floor's order"
echo "floor at 1M:   $(stats <"$tmp/floor1m") ms"
echo "pantrel at 1M: $(stats <"$tmp/pantrel1m") ms; first rows shown at $(stats <"$tmp/first") ms"
echo "longest GUI stall at 1M: $(stats <"$tmp/stall") ms"
echo "memory at 1M: $(stats <"$tmp/mem") bytes per row (resident-set growth / rows)"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

p=$(median <"$tmp/pantrel"); l=$(median <"$tmp/ls"); f=$(median <"$tmp/floor")
awk -v p="$p" -v f="$f" 'BEGIN {printf "ratio pantrel/floor: %.2f\n", p / f}'
awk -v s="$(median <"$tmp/stall")" 'BEGIN {printf "stall at 1M: %.0f ms\n", s}'
awk -v m="$(median <"$tmp/mem")" 'BEGIN {printf "memory: %.0f bytes per row\n", m}'
awk -v p="$p" -v l="$l" 'BEGIN {printf "ratio pantrel/ls: %.2f\n", p / l}'

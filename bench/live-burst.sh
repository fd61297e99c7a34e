#!/usr/bin/env bash
# Live updates under a burst: a pane shows a folder of 100,000 files; another
# process (bench/live-creator.c, plain libc) makes 10,000 more as fast as it can.
# catch-up: from the creator's last file to the list holding all 110,001 rows
# (".." included) in sorted order, checked row by row; relist: the same pane
# reading the 110,001-entry folder from scratch, to the same state. The rounds
# alternate the two; medians of RUNS rounds (at least 5) with their spread.
# Last line: "ratio catchup/relist: X.XX".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
dir=${BENCH_DIR:-/tmp/pantrel-bench-live}/folder
runs=${RUNS:-7}
count=100000
burst=10000
[ "$runs" -ge 5 ] || runs=5

if [ ! -x "$build/bench/livebench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target livebench >/dev/null
creator=$build/bench/live-creator
if [ ! -x "$creator" ] || [ "$root/bench/live-creator.c" -nt "$creator" ]; then
  ${CC:-cc} -O2 -o "$creator" "$root/bench/live-creator.c"
fi

# The folder holds exactly the 100,000 files (the mark that it is complete lies beside it).
if [ ! -f "$dir.complete" ]; then
  echo "making $dir (once)..." >&2
  rm -rf "$dir"; mkdir -p "$dir"
  (cd "$dir" && "$creator" create . file "$count" >/dev/null)
  touch "$dir.complete"
fi
"$creator" remove "$dir" burst "$burst" >/dev/null   # what an interrupted run left

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
out=$("$build/bench/livebench" "$dir" "$count" "$creator" "$burst" "$runs")
echo "$out" | grep '^round'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rows=$(echo "$out" | awk '/^rows_checked/ {print $2}')
rereads=$(echo "$out" | awk '/^rereads/ {print $2}')
read -r cr_med cr_min cr_max < <(echo "$out" | awk '/^creator_ms/ {print $2, $3, $4}')
read -r cu_med cu_min cu_max < <(echo "$out" | awk '/^catchup_ms/ {print $2, $3, $4}')
read -r rl_med rl_min rl_max < <(echo "$out" | awk '/^relist_ms/ {print $2, $3, $4}')
echo "rows: $rows checked in order (.., $burst made by another process, $count there before), $runs rounds"
echo "creator (C, $burst files): median $cr_med ms (spread $cr_min-$cr_max)"
echo "catch-up after the last file: median $cu_med ms (spread $cu_min-$cu_max); rounds read again after the kernel dropped events: $rereads"
echo "relist of the $((count + burst))-entry folder: median $rl_med ms (spread $rl_min-$rl_max)"
awk -v c="$cu_med" -v r="$rl_med" 'BEGIN {printf "ratio catchup/relist: %.2f\n", c / r}'

#!/usr/bin/env bash
# Getting around a pane, timed (medians of RUNS rounds, at least 5):
#   filter 1M: one letter typed into the quick filter of a 1,000,000-row list,
#     to the narrowed list drawn (the GUI thread is busy that long; target at
#     most 50 ms)
#   complete: the last letter of a prefix typed into the path field, in a
#     101,000-entry folder read once before, to its completions drawn (target
#     at most 20 ms)
# Each measurement has a section of its own below; add one the same way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
base=${BENCH_DIR:-/dev/shm/pantrel-bench-nav}
runs=${RUNS:-7}
[ "$runs" -ge 5 ] || runs=5

if [ ! -d "$build" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target navbench >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"

# ---- filter 1M ----
out=$("$build/bench/navbench" filter 1000000 "$runs")
echo "$out" | grep '^round' | sed 's/^/filter /'
echo "filter 1M: $(echo "$out" | awk '/^median/ {print $2}') ms"

# ---- complete ----
# 101,000 entries: 100,000 folders (the ones completion reads) and 1,000 files.
dir=$base/complete
if [ ! -f "$dir.complete" ]; then
  echo "making $dir (once)..." >&2
  rm -rf "$dir"; mkdir -p "$dir"
  (cd "$dir" && seq -f 'folder%06g' 0 99999 | xargs mkdir && seq -f 'file%04g' 0 999 | xargs touch)
  touch "$dir.complete"
fi
out=$("$build/bench/navbench" complete "$dir" folder09 "$runs")
echo "$out" | grep '^round' | sed 's/^/complete /'
echo "complete: $(echo "$out" | awk '/^median/ {print $2}') ms"

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

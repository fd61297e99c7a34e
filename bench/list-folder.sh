#!/usr/bin/env bash
# Listing speed: Pantrel's population of a folder of 100,000 files and 1,000
# folders against `ls -l`, in one run. Last line: "ratio pantrel/ls: X.XX".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
dir=${BENCH_DIR:-/tmp/pantrel-bench-list}
runs=${RUNS:-5}

if [ ! -f "$dir/.complete" ]; then
  echo "making $dir (once)..." >&2
  rm -rf "$dir"; mkdir -p "$dir"
  python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
exts = ["txt", "jpg", "c", "h", "png", "pdf", "html", "md", "zip", "o"]
for i in range(100000):
    with open(os.path.join(d, "file%06d.%s" % (i, exts[i % len(exts)])), "wb") as f:
        if i % 3 == 0:
            f.write(b"x" * (i % 4000))
for i in range(1000):
    os.mkdir(os.path.join(d, "folder%04d" % i))
PY
  touch "$dir/.complete"
fi

if [ ! -x "$build/bench/listbench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target listbench >/dev/null
fi

# Warm the caches for both tools alike.
ls -l --color=never "$dir" >/dev/null
"$build/bench/listbench" "$dir" 1 >/dev/null 2>&1

best_ls=""
for _ in $(seq "$runs"); do
  s=$(date +%s%N); ls -l --color=never "$dir" >/dev/null; e=$(date +%s%N)
  t=$(( (e - s) / 1000 ))
  if [ -z "$best_ls" ] || [ "$t" -lt "$best_ls" ]; then best_ls=$t; fi
done
out=$("$build/bench/listbench" "$dir" "$runs" 2>/dev/null)
pantrel_ms=$(echo "$out" | awk '/^pantrel_ms/ {print $2}')
bytes=$(echo "$out" | awk '/^bytes_per_row/ {print $2}')
ls_ms=$(awk -v u="$best_ls" 'BEGIN {printf "%.2f", u / 1000}')
echo "rows: 101001 (100,000 files, 1,000 folders, ..)"
echo "ls -l: $ls_ms ms"
echo "pantrel population (read, rows, sort, first paint): $pantrel_ms ms"
echo "memory: $bytes bytes per row"
awk -v p="$pantrel_ms" -v l="$ls_ms" 'BEGIN {printf "ratio pantrel/ls: %.2f\n", p / l}'

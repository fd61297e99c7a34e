#!/usr/bin/env bash
# Live updates under a burst: a pane shows 100,000 files, another process creates
# 10,000 more; how long after the last creation does the list hold all 110,000 rows
# in sorted order? Last line: "ratio catchup/create: X.XX".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
dir=${BENCH_DIR:-/tmp/pantrel-bench-live}

if [ ! -f "$dir/.complete" ]; then
  echo "making $dir (once)..." >&2
  rm -rf "$dir"; mkdir -p "$dir"
  python3 -c '
import os, sys
d = sys.argv[1]
for i in range(100000):
    open(os.path.join(d, "file%06d.txt" % i), "wb").close()
' "$dir"
  touch "$dir/.complete"
fi
rm -f "$dir"/burst*

if [ ! -x "$build/bench/livebench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target livebench >/dev/null
fi

creator=$(mktemp /tmp/pantrel-creator.XXXXXX.py)
trap 'rm -f "$creator"; rm -f "$dir"/burst*' EXIT
cat > "$creator" <<'PY'
import os, sys, time
d = sys.argv[1]
time.sleep(0.3)
start = time.monotonic_ns()
for i in range(10000):
    open(os.path.join(d, "burst%05d.dat" % i), "wb").close()
end = time.monotonic_ns()
print(end, end - start)
PY
out=$("$build/bench/livebench" "$dir" "$creator")
create=$(echo "$out" | awk '/^create_ms/ {print $2}')
catchup=$(echo "$out" | awk '/^catchup_ms/ {print $2}')
echo "rows: 100,001 shown, 10,000 created by another process"
echo "creating process: $create ms"
echo "catch-up after burst: $catchup ms"
awk -v c="$catchup" -v t="$create" 'BEGIN {printf "ratio catchup/create: %.2f\n", c / t}'

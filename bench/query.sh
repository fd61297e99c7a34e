#!/usr/bin/env bash
# Search speed: Pantrel's query engine against find, fd and grep -r, in one run,
# on a generated tree of 1,000,000 entries (ENTRIES to change it) and on the root
# volume, and, for the text search, on /usr/include. Every tool must find the same set of paths.
# Runs alternate between the tools; medians of RUNS (default 5) with the spread.
# Last lines: "ratio query/find: X.XX", "ratio query/fd: X.XX", "ratio text/grep: X.XX".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
entries=${ENTRIES:-1000000}
dir=${BENCH_DIR:-/tmp/pantrel-bench-query-$entries}
runs=${RUNS:-5}
fd=$(command -v fdfind || command -v fd || true)

if [ ! -f "$dir/.complete" ]; then
  echo "making $dir with $entries entries (once)..." >&2
  rm -rf "$dir"; mkdir -p "$dir"
  python3 - "$dir" "$entries" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
words = ["report", "notes", "draft", "image", "data", "final", "log", "backup"]
per = 1000
made = 0
folder = 0
while made < n:
    sub = os.path.join(d, "f%03d" % (folder // 100), "g%05d" % folder)
    os.makedirs(sub)
    made += 1
    for i in range(min(per, n - made)):
        with open(os.path.join(sub, "%s-%d.txt" % (words[(i + folder) % len(words)], i)), "wb") as f:
            if i % 7 == 0:
                f.write(b"x" * ((i * 37) % 20000))
        made += 1
    folder += 1
PY
  touch "$dir/.complete"
fi
cmake --build "$build" --target querybench >/dev/null
qb=$build/bench/querybench

now() { date +%s%N; }
# time_of OUT CMD...: runs CMD with stdout to OUT, prints microseconds
time_of() { local out=$1; shift; local s e; s=$(now); "$@" >"$out" 2>/dev/null || true; e=$(now); echo $(( (e - s) / 1000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { sort -n | awk 'NR==1{min=$1} {max=$1} END {printf "%.1f..%.1f ms", min/1000, max/1000}'; }
same() { # same A B: the two lists name the same paths (but those under $volatile)
  if ! cmp -s <(grep -v "$volatile" "$1" | sort) <(grep -v "$volatile" "$2" | sort); then echo "RESULTS DIFFER: $1 $2" >&2; diff <(sort "$1") <(sort "$2") | head -5 >&2; exit 1; fi
}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
# Paths that other programs create and remove while the runs go on (the root
# volume's temporary folders) are left out of the comparison.
volatile='^$'


# run_case NAME PANTREL_ARGS PEER_NAME PEER_CMD...: details on stderr, the ratio
# (Pantrel's median over the peer's) on stdout
ratios=()
run_case() {
  local name=$1 pargs=$2 peer=$3; shift 3
  local tp=() tq=()
  # warm the caches for both alike
  $qb $pargs >/dev/null; "$@" >/dev/null 2>&1 || true
  for _ in $(seq "$runs"); do
    tq+=("$(time_of "$tmp/q" $qb $pargs)")
    tp+=("$(time_of "$tmp/p" "$@")")
  done
  same "$tmp/q" "$tmp/p"
  local mq mp
  mq=$(printf '%s\n' "${tq[@]}" | median); mp=$(printf '%s\n' "${tp[@]}" | median)
  echo >&2 "$name: pantrel $(printf '%s\n' "${tq[@]}" | spread) (median $((mq/1000)) ms), $peer $(printf '%s\n' "${tp[@]}" | spread) (median $((mp/1000)) ms), $(wc -l <"$tmp/q") found"
  awk -v a="$mq" -v b="$mp" 'BEGIN {printf "%.2f\n", a / b}'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc)" >&2
r1=$(run_case "name, find" "--contains report $dir" find find "$dir" -xdev -mindepth 1 -name '*report*')
r2=$(run_case "name and size, find" "--contains report --size-ge 10240 $dir" find find "$dir" -xdev -mindepth 1 -name '*report*' -size +10239c)
volatile='^/tmp/\|^/var/tmp/'
r3=$(run_case "name on the root volume, find" "--contains report /" find find / -xdev -mindepth 1 -name '*report*')
volatile='^$'
rfind=$(printf '%s\n%s\n%s\n' "$r1" "$r2" "$r3" | sort -n | tail -1)
if [ -n "$fd" ]; then
  rfd=$(run_case "name, fd" "--contains report $dir" fd "$fd" -u -j "$(nproc)" --one-file-system -a report "$dir")
else
  echo "fd is not installed (Debian: fd-find); ratio query/fd left out" >&2; rfd=nan
fi
rtext=$(run_case "text in /usr/include, grep -rlF" "--text uint32_t /usr/include" grep grep -rlF uint32_t /usr/include)
echo "ratio query/find: $rfind"
echo "ratio query/fd: $rfd"
echo "ratio text/grep: $rtext"

#!/usr/bin/env bash
# Search speed: Pantrel's query engine against find, fd (with its own default
# threads and with -j1; the faster counts), grep -r and ripgrep, in one run: names
# on a generated tree of 1,000,000 entries (ENTRIES to change it) and on the root
# volume, text in /usr/include (grep -rlF, rg -l -F -uuu) and in /usr/share (rg).
# Every run of every tool must find the same set of paths as Pantrel's first
# (checked after each run, before the next is timed). The tools take turns, the
# order rotated every round; medians of RUNS (default 5) with the spread.
# Last lines: "ratio query/find: X.XX", "ratio query/fd: X.XX", "ratio text/grep:
# X.XX", then "ratio name/best: X.XX" (Pantrel over the fastest of find and fd,
# the worse of the name cases) and "ratio text/rg: X.XX" (the worse of the two
# text cases).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
entries=${ENTRIES:-1000000}
dir=${BENCH_DIR:-/tmp/pantrel-bench-query-$entries}
runs=${RUNS:-5}
fd=$(command -v fdfind || command -v fd || true)
rg=$(command -v rg || true)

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
# paths A: the paths of list A but those under $volatile, sorted, without the
# slash fd puts after a folder's name
paths() { grep -v "$volatile" "$1" | sed 's:/$::' | sort; }
same() { # same A B NAME: the two lists name the same paths
  if ! cmp -s <(paths "$1") <(paths "$2"); then
    echo "RESULTS DIFFER ($3): $1 $2" >&2; diff <(paths "$1") <(paths "$2") | head -5 >&2; exit 1
  fi
}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
# Paths that other programs create and remove while the runs go on (the root
# volume's temporary folders) are left out of the comparison.
volatile='^$'

# The peers, each a function of the root it searches.
q_pantrel() { $qb $pargs; }
p_find() { find "$1" -xdev -mindepth 1 -name '*report*'; }
p_find_size() { find "$1" -xdev -mindepth 1 -name '*report*' -size +10239c; }
p_fd() { "$fd" -u -s --one-file-system -a report "$1"; }
p_fd_j1() { "$fd" -u -s -j1 --one-file-system -a report "$1"; }
p_fd_jn() { "$fd" -u -s -j "$(nproc)" --one-file-system -a report "$1"; }
p_grep() { grep -rlF uint32_t "$1"; }
p_rg() { "$rg" -l -F -uuu uint32_t "$1"; }

# run_case NAME PANTREL_ARGS ROOT PEER_LABEL PEER_FN [PEER_LABEL PEER_FN...]: the
# tools take turns RUNS times, the order rotated each round; every result is
# checked against Pantrel's first. One line per peer on stderr ("NAME, PEER:
# pantrel ..., PEER ..., N found"); sets `ratio_of[PEER_LABEL]` (Pantrel's median
# over the peer's) and `found`.
declare -A ratio_of
run_case() {
  local name=$1 croot=$3 i j k t; pargs=$2; shift 3
  local labels=() fns=()
  while [ $# -gt 0 ]; do labels+=("$1"); fns+=("$2"); shift 2; done
  local tools=(q_pantrel "${fns[@]}") n=$((${#fns[@]} + 1))
  declare -A times=()
  # warm the caches for all alike; Pantrel's result is the reference
  q_pantrel "$croot" >"$tmp/ref" 2>/dev/null || true
  for k in "${!fns[@]}"; do "${fns[$k]}" "$croot" >"$tmp/out" 2>/dev/null || true; same "$tmp/ref" "$tmp/out" "$name, ${labels[$k]}"; done
  for ((i = 0; i < runs; i++)); do
    for ((j = 0; j < n; j++)); do
      t=${tools[$(((i + j) % n))]}
      times[$t]+="$(time_of "$tmp/out" "$t" "$croot") "
      same "$tmp/ref" "$tmp/out" "$name, $t"
    done
  done
  local mq mp
  mq=$(printf '%s\n' ${times[q_pantrel]} | median)
  found=$(wc -l <"$tmp/ref")
  for k in "${!fns[@]}"; do
    mp=$(printf '%s\n' ${times[${fns[$k]}]} | median)
    echo >&2 "$name, ${labels[$k]}: pantrel $(printf '%s\n' ${times[q_pantrel]} | spread) (median $((mq/1000)) ms), ${labels[$k]} $(printf '%s\n' ${times[${fns[$k]}]} | spread) (median $((mp/1000)) ms), $found found; load $(cut -d' ' -f1-3 /proc/loadavg)"
    ratio_of[${labels[$k]}]=$(awk -v a="$mq" -v b="$mp" 'BEGIN {printf "%.2f\n", a / b}')
  done
}
worst() { printf '%s\n' "$@" | sort -g | tail -1; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc)" >&2
namepeers=()
[ -n "$fd" ] && namepeers=("fd" p_fd "fd -j1" p_fd_j1 "fd -j $(nproc)" p_fd_jn)
run_case "name" "--contains report $dir" "$dir" find p_find "${namepeers[@]}"
r1=${ratio_of[find]}
if [ -n "$fd" ]; then
  # fd's best of its own default and -j1
  b1=$(printf '%s\n%s\n' "${ratio_of[fd]}" "${ratio_of[fd -j1]}" | sort -g | tail -1)
  rfd=${ratio_of[fd -j $(nproc)]}
  nb1=$(printf '%s\n%s\n' "$r1" "$b1" | sort -g | tail -1)
else
  echo "fd is not installed (Debian: fd-find); ratio query/fd left out" >&2; rfd=nan; b1=nan; nb1=$r1
fi
run_case "name and size" "--contains report --size-ge 10240 $dir" "$dir" find p_find_size
r2=${ratio_of[find]}
volatile='^/tmp/\|^/var/tmp/'
run_case "name on the root volume" "--contains report /" / find p_find "${namepeers[@]:0:4}"
r3=${ratio_of[find]}
nb3=$r3
[ -n "$fd" ] && nb3=$(printf '%s\n%s\n%s\n' "$r3" "${ratio_of[fd]}" "${ratio_of[fd -j1]}" | sort -g | tail -1)
volatile='^$'
rfind=$(worst "$r1" "$r2" "$r3")
textpeers=(grep p_grep)
[ -n "$rg" ] && textpeers+=(rg p_rg)
run_case "text in /usr/include" "--text uint32_t /usr/include" /usr/include "${textpeers[@]}"
rtext=${ratio_of[grep]}
if [ -n "$rg" ]; then
  t1=${ratio_of[rg]}
  run_case "text in /usr/share" "--text uint32_t /usr/share" /usr/share rg p_rg
  t2=${ratio_of[rg]}
  rrg=$(worst "$t1" "$t2")
else
  echo "ripgrep is not installed (Debian: ripgrep); ratio text/rg left out" >&2; rrg=nan
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
echo "ratio query/find: $rfind"
echo "ratio query/fd: $rfd"
echo "ratio text/grep: $rtext"
# "fastest" of each name case: the larger of Pantrel's ratios to the peers (the
# ratio to the fastest peer), and of the cases the worse.
echo "ratio name/best: $(worst "$nb1" "$nb3")"
echo "ratio text/rg: $rrg"

#!/usr/bin/env bash
# Speed of the tar reader against tar with the same decompressor: a .tar.gz and
# a .tar.zst of /usr/include (SRC to change it), each
#   listed   by `tarbench list`  and `tar -t`,
#   unpacked by `tarbench unpack` and `tar -x`.
# The unpack is what F5 does on the archive's root folder marked in a pane: the
# pane listed the archive when it opened, so the listing is timed on its own and
# not again in the unpack.
# Each pair runs once to warm the caches, then RUNS times (default 5), the order
# of the two tools swapped every run, after a sync so that no run pays for the
# writeback of the one before. Medians count; the spread (min..max) is printed.
# Every unpacked tree is compared with tar's by diff -r.
# Then Enter followed by F5 as a user waits for it: the pane lists the archive
# (`tarbench unpack ARCHIVE DEST` without names: the listing pass, then every
# root row unpacked) against `tar -xf` with the archive's decompressor, `tar -I
# pigz -xf` (.tar.gz) and `bsdtar -xf`, the tools taking turns in a rotated
# order, every tree compared with the archive's own before the next tool runs;
# the fastest peer's median is "best".
# Last lines: "ratio untar/tar: X.XX" (the worse of the two unpack ratios) and
# "ratio enter+unpack/best: X.XX" (the worse of .tar.gz and .tar.zst).
set -euo pipefail
started=$SECONDS
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
src=${SRC:-/usr/include}
runs=${RUNS:-5}
cmake --build "$build" --target tarbench >/dev/null
tb=${TARBENCH:-$build/bench/tarbench} # TARBENCH: another build of it, to compare
work=$(mktemp -d /tmp/pantrel-tarbench.XXXXXX); trap 'rm -rf "$work"' EXIT
# A copy without links to absolute paths: the reader does not make links that
# leave the destination, tar does, and the trees must compare equal.
cp -a "$src" "$work/tree"
find "$work/tree" -type l -lname '/*' -delete
tar -C "$work" -czf "$work/t.tar.gz" tree
tar -C "$work" --zstd -cf "$work/t.tar.zst" tree
# What every unpack must give: the archive's tree as tar unpacks it.
mkdir "$work/ref"; tar -C "$work/ref" -xzf "$work/t.tar.gz"
rm -rf "$work/tree"

load() { cut -d' ' -f1-3 /proc/loadavg; }
# ms COMMAND...: the wall time of one run in milliseconds (output dropped).
ms() {
  local s e
  s=$(date +%s%N)
  "$@" >/dev/null 2>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  e=$(date +%s%N)
  echo $(((e - s) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR==1{min=$1} {max=$1} END {printf "%d..%d ms", min, max}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }

ours_list() { "$tb" list "$archive"; }
tar_list() { tar $opt -tf "$archive"; }
ours_unpack() { "$tb" unpack "$archive" "$work/p" tree/; }
tar_unpack() { tar $opt -xf "$archive" -C "$work/t"; }
# Before each unpack (not timed): an empty destination, nothing left to write back.
fresh() { rm -rf "$work/p" "$work/t"; mkdir "$work/p" "$work/t"; sync; }
verify() { diff -r --no-dereference "$work/p" "$work/t" >/dev/null || { echo "UNPACKED TREES DIFFER ($kind)" >&2; exit 1; }; }

# pair NAME OURS THEIRS [PREPARE CHECK]: alternating runs, PREPARE (untimed)
# before each command and CHECK after each pair; sets `r` to the median ratio.
pair() {
  local name=$1 ours=$2 theirs=$3 prepare=${4:-true} check=${5:-true} a=() b=() i
  "$prepare"; "$ours" >/dev/null; "$theirs" >/dev/null # warm the caches
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
      "$prepare"; a+=("$(ms "$ours")"); sync; b+=("$(ms "$theirs")")
    else
      "$prepare"; b+=("$(ms "$theirs")"); sync; a+=("$(ms "$ours")")
    fi
    "$check"
  done
  local ma mb
  ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
  r=$(ratio "$ma" "$mb")
  echo "$name: pantrel $ma ms ($(spread "${a[@]}")), tar $mb ms ($(spread "${b[@]}")); ratio $r; load $(load)" >&2
}

# Enter then F5: each tool unpacks into a fresh folder of its own (made untimed,
# after a sync), and its tree is compared with the archive's before the next runs.
enter_unpack() { "$tb" unpack "$archive" "$work/e"; }
peer_tar() { tar $opt -xf "$archive" -C "$work/e"; }
peer_pigz() { tar -I pigz -xf "$archive" -C "$work/e"; }
peer_bsdtar() { bsdtar -xf "$archive" -C "$work/e"; }
efresh() { rm -rf "$work/e"; mkdir "$work/e"; sync; }
echeck() { diff -r --no-dereference "$work/e" "$work/ref" >/dev/null || { echo "UNPACKED TREE DIFFERS ($1, .tar.$kind)" >&2; exit 1; }; }
label() { case $1 in enter_unpack) echo pantrel ;; peer_tar) echo "tar $opt -xf" ;; peer_pigz) echo "tar -I pigz -xf" ;; peer_bsdtar) echo "bsdtar -xf" ;; esac; }
# several NAME TOOL...: RUNS rounds of every tool, the order rotated each round;
# prints the medians and spreads to stderr and sets `r` to ours over the best peer's.
several() {
  local name=$1; shift
  local tools=("$@") n=$# i j t
  declare -A times=()
  for t in "${tools[@]}"; do efresh; "$t" >/dev/null 2>&1 || { echo "failed: $t" >&2; exit 1; }; echeck "$t"; done # warm
  for ((i = 0; i < runs; i++)); do
    for ((j = 0; j < n; j++)); do
      t=${tools[$(((i + j) % n))]}
      efresh; times[$t]+="$(ms "$t") "; echeck "$t"
    done
  done
  local line="$name:" best="" m ours=""
  for t in "${tools[@]}"; do
    # shellcheck disable=SC2086
    m=$(median ${times[$t]})
    # shellcheck disable=SC2086
    line+=" $(label "$t") $m ms ($(spread ${times[$t]})),"
    if [ "$t" = enter_unpack ]; then ours=$m
    elif [ -z "$best" ] || [ "$m" -lt "$best" ]; then best=$m; fi
  done
  r=$(ratio "$ours" "$best")
  echo "$line best peer $best ms; ratio $r; load $(load)" >&2
}

echo "load average: $(load); cores: $(nproc); $runs runs each" >&2
worst=0
eworst=0
for kind in gz zst; do
  archive=$work/t.tar.$kind
  opt=$([ $kind = gz ] && echo -z || echo --zstd)
  pair ".tar.$kind list" ours_list tar_list
  pair ".tar.$kind unpack" ours_unpack tar_unpack fresh verify
  worst=$(awk -v w="$worst" -v r="$r" 'BEGIN{print (r>w)?r:w}')
  peers=(peer_tar)
  [ $kind = gz ] && command -v pigz >/dev/null && peers+=(peer_pigz)
  command -v bsdtar >/dev/null && peers+=(peer_bsdtar)
  several ".tar.$kind enter+unpack" enter_unpack "${peers[@]}"
  eworst=$(awk -v w="$eworst" -v r="$r" 'BEGIN{print (r>w)?r:w}')
done
rm -rf "$work/e" "$work/p" "$work/t"
echo "load average at the end: $(load); took $((SECONDS - started)) s" >&2
printf 'ratio untar/tar: %.2f\n' "$worst"
printf 'ratio enter+unpack/best: %.2f\n' "$eworst"

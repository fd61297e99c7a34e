#!/usr/bin/env bash
# Unpacking speed of the tar reader: a .tar.gz and a .tar.zst of /usr/include
# (SRC to change it) listed and unpacked by Pantrel's reader and by tar with the
# same decompressor, alternating, medians of RUNS (default 5) with the spread.
# The unpacked trees are compared with diff -r.
# Last line: "ratio untar/tar: X.XX" (the worse of unpacking the two).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
src=${SRC:-/usr/include}
runs=${RUNS:-5}
cmake --build "$build" --target tarbench >/dev/null
tb=$build/bench/tarbench
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# A copy without links to absolute paths: the reader does not make links that
# leave the destination, tar does, and the trees must compare equal.
cp -a "$src" "$work/tree"
find "$work/tree" -type l -lname '/*' -delete
tar -C "$work" -czf "$work/t.tar.gz" tree
tar -C "$work" --zstd -cf "$work/t.tar.zst" tree
rm -rf "$work/tree"

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { sort -n | awk 'NR==1{min=$1} {max=$1} END {printf "%.0f..%.0f ms", min/1000, max/1000}'; }
us() { local s e; s=$(now); "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; e=$(now); echo $(( (e - s) / 1000 )); }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc)" >&2
worst=0
for kind in gz zst; do
  archive=$work/t.tar.$kind
  opt=$([ $kind = gz ] && echo -z || echo --zstd)
  lp=(); lt=(); up=(); ut=()
  for _ in $(seq "$runs"); do
    lp+=("$(us "$tb" list "$archive")")
    lt+=("$(us tar $opt -tf "$archive")")
    rm -rf "$work/p" "$work/t"; mkdir "$work/p" "$work/t"
    up+=("$(us "$tb" unpack "$archive" "$work/p")")
    ut+=("$(us tar $opt -xf "$archive" -C "$work/t")")
  done
  diff -r --no-dereference "$work/p" "$work/t" >/dev/null || { echo "UNPACKED TREES DIFFER ($kind)" >&2; exit 1; }
  mlp=$(printf '%s\n' "${lp[@]}" | median); mlt=$(printf '%s\n' "${lt[@]}" | median)
  mup=$(printf '%s\n' "${up[@]}" | median); mut=$(printf '%s\n' "${ut[@]}" | median)
  echo ".tar.$kind list: pantrel $(printf '%s\n' "${lp[@]}" | spread), tar $(printf '%s\n' "${lt[@]}" | spread); ratio $(awk -v a=$mlp -v b=$mlt 'BEGIN{printf "%.2f", a/b}')" >&2
  echo ".tar.$kind unpack: pantrel $(printf '%s\n' "${up[@]}" | spread), tar $(printf '%s\n' "${ut[@]}" | spread); ratio $(awk -v a=$mup -v b=$mut 'BEGIN{printf "%.2f", a/b}')" >&2
  worst=$(awk -v w=$worst -v a=$mup -v b=$mut 'BEGIN{r=a/b; print (r>w)?r:w}')
done
printf 'ratio untar/tar: %.2f\n' "$worst"

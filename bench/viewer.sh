#!/usr/bin/env bash
# Viewer speed: Pantrel's viewer (offscreen) opening a 2 GiB text file and a
# 50-megapixel PNG, against the first screen of a pager (reading the text's first
# MiB, as `head -c 1M`) and ImageMagick's full decode of the PNG.
#
# Both sides read the same files from a warm cache and decode the whole image
# into pixels: ImageMagick with `convert big.png null:` (the whole process, its
# start-up included, with its default thread count, printed), Pantrel from
# creating the viewer window until the decoded image is drawn (in a running
# program: viewerbench opens a small file first, untimed). The two sides take
# turns, the order swapping every round; the figures are medians of $RUNS rounds
# with their spread. Last lines: "ratio open-text: X.XX" and
# "ratio open-image: X.XX" (Pantrel / reference, of the medians).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
dir=${BENCH_DIR:-/tmp/pantrel-bench-viewer}
runs=${RUNS:-7}
text="$dir/big.txt"
png="$dir/big.png"

command -v convert >/dev/null || { echo "ImageMagick (convert) is needed" >&2; exit 1; }
mkdir -p "$dir"
if [ ! -f "$dir/.text-complete" ]; then
  echo "making $text (2 GiB, once)..." >&2
  python3 - "$text" <<'PY'
import sys
line = b"".join(b"%06d The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs.\n" % i
               for i in range(10000))
with open(sys.argv[1], "wb") as f:
    left = 2 << 30
    while left > 0:
        chunk = line[:left]
        f.write(chunk)
        left -= len(chunk)
PY
  touch "$dir/.text-complete"
fi
if [ ! -f "$dir/.png-complete" ]; then
  echo "making $png (8192 x 6144 = 50.3 megapixels, once)..." >&2
  convert -size 8192x6144 gradient:navy-gold -attenuate 0.3 +noise Uniform "$png"
  touch "$dir/.png-complete"
fi

if [ ! -x "$build/bench/viewerbench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target viewerbench >/dev/null
fi
bench="$build/bench/viewerbench"

# Wall-clock milliseconds of one run of a command.
wall_ms() {
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
  awk -v u="$(( (e - s) / 1000 ))" 'BEGIN {printf "%.2f", u / 1000}'
}
# The viewer's own figure of one open.
viewer_ms() {
  "$bench" "$1" "$2" 1 2>/dev/null | awk '/^viewer_ms/ {print $2}'
}
# "median (min-max)" and the median alone, of the numbers on stdin.
summary() { sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f ms (%.2f-%.2f, %d runs)", m, v[1], v[NR], NR}'; }
median() { sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m}'; }

# Alternating rounds of a reference command and a viewer open; the figures go to
# the files $1.ref and $1.viewer.
rounds() {
  local out=$1 kind=$2 file=$3; shift 3
  : >"$out.ref"; : >"$out.viewer"
  for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then
      wall_ms "$@" >>"$out.ref"; echo >>"$out.ref"
      viewer_ms "$kind" "$file" >>"$out.viewer"
    else
      viewer_ms "$kind" "$file" >>"$out.viewer"
      wall_ms "$@" >>"$out.ref"; echo >>"$out.ref"
    fi
  done
  if [ "$(grep -c . "$out.viewer")" -ne "$runs" ]; then
    echo "the viewer failed to open $file:" >&2
    "$bench" "$kind" "$file" 1 >&2 || true
    exit 1
  fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Warm the caches for both sides alike.
cat "$png" >/dev/null
head -c 1M "$text" >/dev/null
convert "$png" null: 2>/dev/null
"$bench" image "$png" 1 >/dev/null 2>&1 || true

rounds "$tmp/text" text "$text" head -c 1M "$text"
rounds "$tmp/image" image "$png" convert "$png" null:
startup=$(for _ in 1 2 3 4 5; do wall_ms convert xc:black null:; echo; done | summary)

echo "text: $(du -h --apparent-size "$text" | cut -f1), image: 8192 x 6144 PNG, 16 bits per sample ($(du -h "$png" | cut -f1))"
echo "ImageMagick: $(convert -version | head -1 | cut -d' ' -f2-4), $(convert -list resource 2>/dev/null | awk '/Thread/ {print $2}') threads; its start-up alone: $startup"
echo "head -c 1M (first screen of a pager): $(summary <"$tmp/text.ref")"
echo "pantrel viewer, text first screen: $(summary <"$tmp/text.viewer")"
echo "ImageMagick decode (convert to null:): $(summary <"$tmp/image.ref")"
echo "pantrel viewer, image decoded and drawn: $(summary <"$tmp/image.viewer")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v p="$(median <"$tmp/text.viewer")" -v r="$(median <"$tmp/text.ref")" 'BEGIN {printf "ratio open-text: %.2f\n", p / r}'
awk -v p="$(median <"$tmp/image.viewer")" -v r="$(median <"$tmp/image.ref")" 'BEGIN {printf "ratio open-image: %.2f\n", p / r}'

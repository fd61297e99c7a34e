#!/usr/bin/env bash
# Viewer speed: Pantrel's viewer (offscreen) opening a 2 GiB text file and a
# 50-megapixel PNG, against the first screen of a pager (reading the text's first
# MiB, as `head -c 1M`) and ImageMagick's full decode of the PNG.
#
# Both sides read the same files from a warm cache and decode the whole image
# into pixels: ImageMagick with `convert big.png null:` (the whole process, its
# start-up included, with its default thread count, printed), Pantrel from
# creating the viewer window until the decoded image is drawn. viewerbench is
# the running program: it opens a small file of the kind first, untimed, then
# takes turns between spawning the reference command and opening the file,
# swapping the order every round and timing both with one clock (spawn to exit
# for the command). The figures are medians of $RUNS rounds with their spread.
# Last lines: "ratio open-text: X.XX" and "ratio open-image: X.XX" (Pantrel /
# reference, of the medians).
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

# "median (min-max, n runs)", and the median alone, of the numbers on stdin.
summary() { sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f ms (%.2f-%.2f, %d runs)", m, v[1], v[NR], NR}'; }
median() { sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m}'; }
field() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Warm the page cache for both sides alike.
cat "$png" >/dev/null
head -c 1M "$text" >/dev/null

"$bench" text "$text" "$runs" -- head -c 1M "$text" >"$tmp/text" 2>"$tmp/text.err" || { cat "$tmp/text.err" >&2; exit 1; }
"$bench" image "$png" "$runs" -- convert "$png" null: >"$tmp/image" 2>"$tmp/image.err" || { cat "$tmp/image.err" >&2; exit 1; }
# ImageMagick's start-up alone, timed the same way (beside a few text opens).
"$bench" text "$text" 5 -- convert xc:black null: >"$tmp/startup" 2>/dev/null || true
startup=$(field reference_ms "$tmp/startup" | summary)

echo "text: $(du -h --apparent-size "$text" | cut -f1), image: 8192 x 6144 PNG, 16 bits per sample ($(du -h "$png" | cut -f1))"
echo "ImageMagick: $(convert -version | head -1 | cut -d' ' -f2-4), $(convert -list resource 2>/dev/null | awk '/Thread/ {print $2}') threads; its start-up alone (convert xc:black null:): $startup"
echo "head -c 1M (first screen of a pager): $(field reference_ms "$tmp/text" | summary)"
echo "pantrel viewer, text first screen: $(field viewer_ms "$tmp/text" | summary)"
echo "ImageMagick decode (convert to null:): $(field reference_ms "$tmp/image" | summary)"
echo "pantrel viewer, image decoded and drawn: $(field viewer_ms "$tmp/image" | summary)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v p="$(field viewer_ms "$tmp/text" | median)" -v r="$(field reference_ms "$tmp/text" | median)" 'BEGIN {printf "ratio open-text: %.2f\n", p / r}'
awk -v p="$(field viewer_ms "$tmp/image" | median)" -v r="$(field reference_ms "$tmp/image" | median)" 'BEGIN {printf "ratio open-image: %.2f\n", p / r}'

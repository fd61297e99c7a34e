#!/usr/bin/env bash
# Viewer speed: Pantrel's viewer (offscreen) opening a 2 GiB text file and a
# 50-megapixel PNG, against the first screen of a pager (reading the text's first
# MiB, as `head -c 1M`) and ImageMagick's full decode of the PNG. Last lines:
# "ratio open-text: X.XX" and "ratio open-image: X.XX" (Pantrel / reference).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
dir=${BENCH_DIR:-/tmp/pantrel-bench-viewer}
runs=${RUNS:-3}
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

# Best of $runs wall-clock milliseconds of a command.
best_ms() {
  local best="" s e t
  for _ in $(seq "$runs"); do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
    t=$(( (e - s) / 1000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v u="$best" 'BEGIN {printf "%.2f", u / 1000}'
}

# Warm the caches for both sides alike.
head -c 1M "$text" >/dev/null
convert "$png" null: 2>/dev/null

head_ms=$(best_ms head -c 1M "$text")
magick_ms=$(best_ms convert "$png" null:)
text_ms=$("$build/bench/viewerbench" text "$text" "$runs" 2>/dev/null | awk '/^viewer_ms/ {print $2}')
image_ms=$("$build/bench/viewerbench" image "$png" "$runs" 2>/dev/null | awk '/^viewer_ms/ {print $2}')

echo "text: $(du -h --apparent-size "$text" | cut -f1), image: 8192 x 6144 PNG ($(du -h "$png" | cut -f1))"
echo "head -c 1M (first screen of a pager): $head_ms ms"
echo "pantrel viewer, text first screen: $text_ms ms"
echo "ImageMagick decode (convert to null:): $magick_ms ms"
echo "pantrel viewer, image decoded and drawn: $image_ms ms"
awk -v p="$text_ms" -v r="$head_ms" 'BEGIN {printf "ratio open-text: %.2f\n", p / r}'
awk -v p="$image_ms" -v r="$magick_ms" 'BEGIN {printf "ratio open-image: %.2f\n", p / r}'

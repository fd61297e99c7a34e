#!/usr/bin/env bash
# Copy speed of Pantrel's copy code against cp -r, in one run:
#   (a) a tree of 10,000 files of 1 to 64 KiB in 100 folders (some with user.* attributes),
#   (b) one 1 GiB file.
# Each tool copies each data set once to warm the caches, then the tools
# alternate RUNS times; the median time of each counts. After every copy the data
# (and, for Pantrel, the extended attributes) are checked against the source.
# Prints the ratios Pantrel time / cp time; the last line is the worse one.
# Usage: bench/copy.sh   (needs build/bench/copybench: ninja -C build copybench)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BENCH="$BUILD/bench/copybench"
RUNS="${RUNS:-7}"
[ -x "$BENCH" ] || { echo "missing $BENCH: build it with ninja -C $BUILD copybench" >&2; exit 1; }

WORK="$(mktemp -d /tmp/pantrel-copybench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/src" "$WORK/out"

echo "making the data in $WORK ..."
python3 - "$WORK/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(42)
tree = os.path.join(root, "tree")
os.mkdir(tree)
for d in range(100):
    folder = os.path.join(tree, "folder%03d" % d)
    os.mkdir(folder)
    for f in range(100):
        path = os.path.join(folder, "file%03d.bin" % f)
        with open(path, "wb") as out:
            out.write(os.urandom(rnd.randint(1024, 64 * 1024)))
        if f % 10 == 0:
            os.setxattr(path, "user.comment", ("note %d/%d" % (d, f)).encode())
big = os.path.join(root, "big.bin")
chunk = os.urandom(1 << 20)
with open(big, "wb") as out:
    for i in range(1024):
        out.write(chunk[i:] + chunk[:i])
os.setxattr(big, "user.mime_type", b"application/octet-stream")
PY
sync

# verify SOURCE COPY WITH_XATTRS
verify() {
    diff -r -q "$1" "$2" >/dev/null || { echo "DATA DIFFERS: $1 vs $2" >&2; exit 1; }
    if [ "$3" = 1 ]; then
        python3 - "$1" "$2" <<'PY' || { echo "ATTRIBUTES DIFFER: $1 vs $2" >&2; exit 1; }
import os, sys
src, dst = sys.argv[1], sys.argv[2]
def attrs(p):
    return {n: os.getxattr(p, n, follow_symlinks=False) for n in os.listxattr(p, follow_symlinks=False) if n.startswith("user.")}
pairs = [(src, dst)] if os.path.isfile(src) else []
for base, dirs, files in os.walk(src):
    for name in files:
        s = os.path.join(base, name)
        pairs.append((s, os.path.join(dst, os.path.relpath(s, src))))
for s, d in pairs:
    if attrs(s) != attrs(d):
        sys.exit(1)
PY
    fi
}

now() { date +%s.%N; }

# run TOOL NAME: copies $WORK/src/NAME into a fresh $WORK/out, prints the seconds
run() {
    local tool="$1" name="$2" start end
    rm -rf "$WORK/out"; mkdir "$WORK/out"; sync
    if [ "$tool" = pantrel ]; then
        start=$(now); "$BENCH" "$WORK/src/$name" "$WORK/out" >/dev/null 2>"$WORK/bench.log" || { cat "$WORK/bench.log" >&2; exit 1; }; end=$(now)
        verify "$WORK/src/$name" "$WORK/out/$name" 1
    else
        start=$(now); cp -r "$WORK/src/$name" "$WORK/out/"; end=$(now)
        verify "$WORK/src/$name" "$WORK/out/$name" 0
    fi
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

worst=0
for name in tree big.bin; do
    run pantrel "$name" >/dev/null; run cp "$name" >/dev/null   # warm-up
    p=(); c=()
    for ((i = 0; i < RUNS; i++)); do
        p+=("$(run pantrel "$name")")
        c+=("$(run cp "$name")")
    done
    pb=$(median "${p[@]}"); cb=$(median "${c[@]}")
    ratio=$(awk -v a="$pb" -v b="$cb" 'BEGIN { printf "%.6f", a / b }')
    label=$([ "$name" = tree ] && echo "tree of 10000 files" || echo "1 GiB file")
    printf '%-20s pantrel %.3f s   cp -r %.3f s   ratio %.2f   (runs: pantrel %s / cp %s)\n' \
        "$label" "$pb" "$cb" "$ratio" "${p[*]}" "${c[*]}"
    worst=$(awk -v a="$ratio" -v b="$worst" 'BEGIN { print (a > b) ? a : b }')
done
printf 'ratio copy/cp: %.2f\n' "$worst"

#!/usr/bin/env bash
# Copy speed of Pantrel's copy code against cp -r and cp -a, in one run:
#   (a) tree:  10,000 files of 1 to 64 KiB in 100 folders,
#   (b) many:  100,000 files of 0 to 4 KiB in 100 folders of 1,000,
#   (c) big:   one 1 GiB file.
# Every tenth small file carries a user.* attribute, the files have mixed
# modes and old modification times. Each tool copies each data set once to warm
# the caches, then the tools take turns (their order rotating) RUNS times
# (BIG_RUNS for the 1 GiB file); medians count, and the spread (min..max) is
# printed beside them. Every copy is checked: diff -r for the data, and for
# Pantrel and cp -a (which keep them) the user.* attributes (getfattr), the
# permission bits and the modification times of every entry.
# The whole measurement runs on the disk (TMPDIR, else /tmp) and, first, on a
# tmpfs (/dev/shm) when there is one with room that keeps user attributes: the
# disk is where files are copied, memory shows the copying without the disk.
# Before every timed copy the disk's write-back of the runs before is waited
# for (sync, untimed), so that it does not land in a later run's time. Set
# WORKDIR to measure in one place only. About 3.5 GB must be free in each.
# The last three lines are the ratios on the disk (or in WORKDIR):
#   ratio big/cp:    the 1 GiB file, Pantrel's median over cp -r's
#   ratio copy/cp-a: the worse small-file case against cp -a
#   ratio copy/cp:   the worse small-file case against cp -r
# (those on the tmpfs are printed before them, on one line).
# Usage: bench/copy.sh   (needs build/bench/copybench: ninja -C build copybench;
# getfattr from the Debian package attr)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BENCH="$BUILD/bench/copybench"
RUNS="${RUNS:-5}"
BIG_RUNS="${BIG_RUNS:-5}"
[ -x "$BENCH" ] || { echo "missing $BENCH: build it with ninja -C $BUILD copybench" >&2; exit 1; }
command -v getfattr >/dev/null || { echo "missing getfattr (Debian package attr)" >&2; exit 1; }

# Sources (1 GiB + ~0.4 GB + ~0.4 GB) and one copy at a time, with room to spare.
need_kb=$((3500 * 1024))
# The file system type of the mount holding $1 (stat -f cannot tell ext4 from ext2).
fs_type() { findmnt -no FSTYPE -T "$1" 2>/dev/null | head -1 | grep . || stat -f -c %T "$1"; }
free_kb() { df -Pk "$1" 2>/dev/null | awk 'NR == 2 { print $4 }'; }
keeps_user_attributes() {
    local probe
    probe="$(mktemp "$1/pantrel-xattr-probe.XXXXXX" 2>/dev/null)" || return 1
    python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.probe", b"1")' "$probe" 2>/dev/null
    local ok=$?
    rm -f "$probe"
    return $ok
}
if [ -n "${WORKDIR:-}" ]; then
    places=("$WORKDIR")
else
    places=()
    if [ "$(fs_type /dev/shm 2>/dev/null)" = tmpfs ] && [ "$(free_kb /dev/shm)" -ge "$need_kb" ] \
        && keeps_user_attributes /dev/shm; then
        places+=(/dev/shm)
    fi
    places+=("${TMPDIR:-/tmp}")
fi
for place in "${places[@]}"; do
    free_kb=$(free_kb "$place")
    if [ "$free_kb" -lt "$need_kb" ]; then
        echo "not enough space in $place: $((free_kb / 1024)) MiB free, $((need_kb / 1024)) MiB needed" >&2
        exit 1
    fi
done

WORK=""
trap '[ -z "$WORK" ] || rm -rf "$WORK"' EXIT
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
make_data() {
echo "making the data in $WORK ($(fs_type "$WORK")) ..."
python3 - "$WORK/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(42)
modes = [0o644, 0o600, 0o640, 0o755, 0o444]
def folder_of_files(folder, count, lo, hi, index):
    os.mkdir(folder)
    for f in range(count):
        path = os.path.join(folder, "file%04d.bin" % f)
        with open(path, "wb") as out:
            out.write(os.urandom(rnd.randint(lo, hi)))
        if f % 10 == 0:
            os.setxattr(path, "user.comment", ("note %d/%d" % (index, f)).encode())
        os.chmod(path, modes[f % len(modes)])
        t = 1_500_000_000 + index * 1000 + f
        os.utime(path, ns=(t * 10**9 + 123, t * 10**9 + 456789))
    os.utime(folder, (1_400_000_000, 1_400_000_000 + index))
tree = os.path.join(root, "tree")
os.mkdir(tree)
for d in range(100):
    folder_of_files(os.path.join(tree, "folder%03d" % d), 100, 1024, 64 * 1024, d)
many = os.path.join(root, "many")
os.mkdir(many)
for d in range(100):
    folder_of_files(os.path.join(many, "folder%03d" % d), 1000, 0, 4096, d)
big = os.path.join(root, "big.bin")
chunk = os.urandom(1 << 20)
with open(big, "wb") as out:
    for i in range(1024):
        out.write(chunk[i:] + chunk[:i])
os.setxattr(big, "user.mime_type", b"application/octet-stream")
PY
sync
}

# The user.* attributes of every entry below (or of) $1, one "path<TAB>name=value" a line, sorted.
attributes() {
    (cd "$(dirname "$1")" && getfattr -R -h -d -m '^user\.' -e hex -- "$(basename "$1")" 2>/dev/null) |
        awk -v top="$(basename "$1")" '/^# file: / { f = substr($0, 9); sub("^" top, "", f); next }
            /=/ { print f "\t" $0 }' | LC_ALL=C sort
}
# Permission bits and modification time of every entry, one "path mode mtime" a line, sorted.
modes_times() {
    (cd "$1" && find . -printf '%P %m %T@\n') | LC_ALL=C sort
}

# verify NAME WITH_METADATA: the copy $WORK/out/NAME against $WORK/src/NAME
verify() {
    local s="$WORK/src/$1" d="$WORK/out/$1"
    diff -r -q "$s" "$d" >/dev/null || { echo "DATA DIFFERS: $s vs $d" >&2; exit 1; }
    if [ "$2" = 1 ]; then
        attributes "$d" | cmp -s - "$WORK/attrs.$1" || { echo "ATTRIBUTES DIFFER: $s vs $d" >&2; exit 1; }
        if [ -d "$s" ]; then
            modes_times "$d" | cmp -s - "$WORK/modes.$1" || { echo "MODES OR TIMES DIFFER: $s vs $d" >&2; exit 1; }
        fi
    fi
}

now() { date +%s.%N; }

# run TOOL NAME: copies $WORK/src/NAME into a fresh $WORK/out, checks it, prints the seconds
run() {
    local tool="$1" name="$2" start end
    rm -rf "$WORK/out"; mkdir "$WORK/out"
    sync # what the runs before wrote reaches the disk before the clock starts
    case "$tool" in
    pantrel)
        start=$(now)
        "$BENCH" "$WORK/src/$name" "$WORK/out" >/dev/null 2>"$WORK/bench.log" || { cat "$WORK/bench.log" >&2; exit 1; }
        end=$(now)
        verify "$name" 1 ;;
    cp-r)
        start=$(now); cp -r "$WORK/src/$name" "$WORK/out/"; end=$(now)
        verify "$name" 0 ;;
    cp-a)
        start=$(now); cp -a "$WORK/src/$name" "$WORK/out/"; end=$(now)
        verify "$name" 1 ;;
    esac
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f..%.3f", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
worse() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }

tools=(pantrel cp-r cp-a)
# measure PLACE: makes the data in PLACE, times the tools, sets big, worst_a, worst_r
measure() {
    local place="$1"
    WORK="$(mktemp -d "$place/pantrel-copybench.XXXXXX")"
    mkdir -p "$WORK/src" "$WORK/out"
    make_data
    echo "on $(fs_type "$WORK") ($place):"
    declare -A med
    worst_r=0
    worst_a=0
    for name in tree many big.bin; do
        attributes "$WORK/src/$name" >"$WORK/attrs.$name"
        [ -d "$WORK/src/$name" ] && modes_times "$WORK/src/$name" >"$WORK/modes.$name"
        n=$RUNS
        [ "$name" = big.bin ] && n=$BIG_RUNS
        for t in "${tools[@]}"; do run "$t" "$name" >/dev/null; done   # warm-up
        declare -A times=()
        for ((i = 0; i < n; i++)); do
            for ((k = 0; k < ${#tools[@]}; k++)); do
                t=${tools[$(((i + k) % ${#tools[@]}))]}
                times[$t]+="$(run "$t" "$name") "
            done
        done
        case "$name" in
        tree) label="10,000 files of 1-64 KiB" ;;
        many) label="100,000 files of 0-4 KiB" ;;
        *) label="one 1 GiB file" ;;
        esac
        echo "$label ($n runs each, median and min..max in seconds; load $(cut -d' ' -f1-3 /proc/loadavg)):"
        for t in "${tools[@]}"; do
            # shellcheck disable=SC2086
            set -- ${times[$t]}
            med[$name.$t]=$(median "$@")
            printf '  %-8s %8.3f  (%s)  runs: %s\n' "$t" "${med[$name.$t]}" "$(spread "$@")" "$*"
        done
        r=$(ratio "${med[$name.pantrel]}" "${med[$name.cp-r]}")
        a=$(ratio "${med[$name.pantrel]}" "${med[$name.cp-a]}")
        printf '  pantrel/cp-r %.2f   pantrel/cp-a %.2f\n' "$r" "$a"
        if [ "$name" = big.bin ]; then
            big=$r
        else
            worst_r=$(worse "$r" "$worst_r")
            worst_a=$(worse "$a" "$worst_a")
        fi
        unset times
    done
    rm -rf "$WORK"
    WORK=""
}

for ((p = 0; p < ${#places[@]}; p++)); do
    measure "${places[$p]}"
    if ((p < ${#places[@]} - 1)); then
        printf 'ratios on %s: big/cp %.2f, copy/cp-a %.2f, copy/cp %.2f\n' "${places[$p]}" "$big" "$worst_a" "$worst_r"
    fi
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'ratio big/cp: %.2f\n' "$big"
printf 'ratio copy/cp-a: %.2f\n' "$worst_a"
printf 'ratio copy/cp: %.2f\n' "$worst_r"

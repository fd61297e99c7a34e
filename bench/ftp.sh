#!/usr/bin/env bash
# FTP speed of Pantrel's transfers against curl and lftp, in one run, all against
# the same local server (pyftpdlib, tests/ftp/pyftpd.py, on 127.0.0.1):
#   get     a 1 GiB file: ftpbench get       vs  curl -o
#   put     a 1 GiB file: ftpbench put       vs  curl -T
#   getdir  2,000 small files: ftpbench getdir vs lftp mirror
#   putdir  2,000 small files: ftpbench putdir vs lftp mirror -R
# ftpbench runs the transfer window's own download and upload operations (no
# window). Each command runs once to warm up, then the two tools alternate RUNS
# times (which goes first alternates too); the medians count, the spread
# (min-max) is shown. Every result of both tools is compared with its source.
# The load average is printed before and after. Prints one ratio per case
# (Pantrel time / peer time); the last line is the worst of them.
# Usage: bench/ftp.sh   (needs build/bench/ftpbench: ninja -C build ftpbench)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BENCH="$BUILD/bench/ftpbench"
RUNS="${RUNS:-5}"
BIG_MIB="${BIG_MIB:-1024}"
SMALL="${SMALL:-2000}"
PY=/usr/bin/python3; [ -x "$PY" ] || PY=python3
[ -x "$BENCH" ] || { echo "missing $BENCH: build it with ninja -C $BUILD ftpbench" >&2; exit 1; }
command -v curl >/dev/null && command -v lftp >/dev/null || { echo "needs curl and lftp" >&2; exit 1; }

# The files live in memory when /dev/shm has room for them (6 GiB at the default
# size), so that write-back of earlier runs' gigabytes does not land in later
# runs' times; WORKDIR=/tmp measures on the disk instead.
if [ -z "${WORKDIR:-}" ]; then
    WORKDIR=/tmp
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
        [ "$(df -k --output=avail /dev/shm | tail -1)" -gt $((BIG_MIB * 1024 * 7)) ]; then
        WORKDIR=/dev/shm
    fi
fi
WORK="$(mktemp -d "$WORKDIR/pantrel-ftpbench.XXXXXX")"
SERVER_PID=""
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

mkdir -p "$WORK/srv/many" "$WORK/local/many"
echo "making the files ($BIG_MIB MiB, $SMALL small files) ..."
head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom > "$WORK/srv/big.bin"
cp "$WORK/srv/big.bin" "$WORK/local/up.bin"
for ((i = 0; i < SMALL; i++)); do
    printf 'small file %d %0*d\n' "$i" $((i % 4000)) 0 > "$WORK/srv/many/f$i.txt"
done
cp "$WORK/srv/many/"* "$WORK/local/many/"
cp -r "$WORK/local/many" "$WORK/local/up-p"

# The server: its port on the first line of its output; it ends when its input closes.
mkfifo "$WORK/in"
"$PY" "$ROOT/tests/ftp/pyftpd.py" "$WORK/srv" < "$WORK/in" > "$WORK/port" 2>"$WORK/server.log" &
SERVER_PID=$!
exec 3>"$WORK/in"
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(head -1 "$WORK/port")
[ -n "$PORT" ] || { echo "the server did not start: $(cat "$WORK/server.log")" >&2; exit 1; }
URL="ftp://user:secret@127.0.0.1:$PORT"
LFTP_OPEN="set cmd:fail-exit yes; set net:max-retries 1; open -u user,secret -p $PORT 127.0.0.1"

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
fresh() { rm -rf "$1"; mkdir -p "$1"; }

# Each step has an untimed preparation (NAME_prep) that removes what its last run made.
p_get_prep() { fresh "$WORK/gp"; }
p_get() { "$BENCH" get "$PORT" /big.bin "$WORK/gp"; }
c_get_prep() { fresh "$WORK/gc"; }
c_get() { curl -sS -o "$WORK/gc/big.bin" "$URL/big.bin"; }
p_put_prep() { rm -f "$WORK/srv/up.bin"; }
p_put() { "$BENCH" put "$PORT" "$WORK/local/up.bin"; }
c_put_prep() { rm -f "$WORK/srv/up-curl.bin"; }
c_put() { curl -sS -T "$WORK/local/up.bin" "$URL/up-curl.bin"; }
p_getdir_prep() { fresh "$WORK/dp"; }
p_getdir() { "$BENCH" getdir "$PORT" /many "$WORK/dp"; }
l_getdir_prep() { fresh "$WORK/dl"; }
l_getdir() { lftp -c "$LFTP_OPEN; mirror /many $WORK/dl"; }
p_putdir_prep() { rm -rf "$WORK/srv/up-p"; }
p_putdir() { "$BENCH" putdir "$PORT" "$WORK/local/up-p"; }
l_putdir_prep() { rm -rf "$WORK/srv/up-l"; }
l_putdir() { lftp -c "$LFTP_OPEN; mirror -R $WORK/local/many /up-l"; }
timed() { "${1}_prep"; seconds "$1"; }
same() { cmp -s "$1" "$2" || { echo "$3: $1 DIFFERS FROM $2" >&2; exit 1; }; }
samedir() { diff -r -q "$1" "$2" >/dev/null || { echo "$3: $1 DIFFERS FROM $2" >&2; exit 1; }; }
check_get() { same "$WORK/gp/big.bin" "$WORK/srv/big.bin" get; same "$WORK/gc/big.bin" "$WORK/srv/big.bin" curl-get; }
check_put() { same "$WORK/srv/up.bin" "$WORK/local/up.bin" put; same "$WORK/srv/up-curl.bin" "$WORK/local/up.bin" curl-put; }
check_getdir() { samedir "$WORK/dp/many" "$WORK/srv/many" getdir; samedir "$WORK/dl" "$WORK/srv/many" lftp-getdir; }
check_putdir() { samedir "$WORK/srv/up-p" "$WORK/local/many" putdir; samedir "$WORK/srv/up-l" "$WORK/local/many" lftp-putdir; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# bench NAME OURS THEIRS PEER: times both RUNS times, alternating which goes
# first, checks both results, prints the medians and spreads, echoes the ratio.
bench() {
    local name=$1 ours=$2 theirs=$3 peer=$4 a=() b=() i
    "${ours}_prep"; "$ours" || { echo "$name: pantrel failed" >&2; exit 1; }
    "${theirs}_prep"; "$theirs" >/dev/null 2>&1 || { echo "$name: $peer failed" >&2; exit 1; }
    for ((i = 0; i < RUNS; i++)); do
        if ((i % 2 == 0)); then
            a+=("$(timed "$ours")"); b+=("$(timed "$theirs")")
        else
            b+=("$(timed "$theirs")"); a+=("$(timed "$ours")")
        fi
    done
    "check_$name"
    local ma mb
    ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
    printf '%-7s pantrel %.3f s (%s-%s)   %s %.3f s (%s-%s)   load %s\n' "$name" "$ma" \
        "$(printf '%s\n' "${a[@]}" | sort -g | head -1)" "$(printf '%s\n' "${a[@]}" | sort -g | tail -1)" \
        "$peer" "$mb" \
        "$(printf '%s\n' "${b[@]}" | sort -g | head -1)" "$(printf '%s\n' "${b[@]}" | sort -g | tail -1)" \
        "$(loadavg)" >&2
    awk -v a="$ma" -v b="$mb" 'BEGIN {printf "%.2f", a / b}'
}

echo "files in $WORKDIR ($(stat -f -c %T "$WORKDIR"))"
echo "$(nproc) cores; load average $(loadavg); $RUNS runs each; pyftpdlib $("$PY" -c 'import pyftpdlib; print(pyftpdlib.__ver__)' 2>/dev/null || echo '?'); $(curl --version | head -1 | cut -d' ' -f1-2); $(lftp --version | head -1)"
r_get=$(bench get p_get c_get curl)
r_put=$(bench put p_put c_put curl)
r_getdir=$(bench getdir p_getdir l_getdir lftp)
r_putdir=$(bench putdir p_putdir l_putdir lftp)
echo "load average at the end: $(loadavg)"
echo "ratio get/curl: $r_get"
echo "ratio put/curl: $r_put"
echo "ratio getdir/lftp: $r_getdir"
echo "ratio putdir/lftp: $r_putdir"
worst=$(printf '%s\n' "$r_get" "$r_put" "$r_getdir" "$r_putdir" | sort -g | tail -1)
echo "ratio ftp/curl: $worst"

#!/usr/bin/env bash
# FTP speed of Pantrel's transfers against curl and lftp, in one run, against
# vsftpd on 127.0.0.1:
#   get     a 1 GiB file:       ftpbench get     vs  curl -o, lftp get
#   put     a 1 GiB file:       ftpbench put     vs  curl -T, lftp put
#   getdir  2,000 small files:  ftpbench getdir  vs  curl (one connection, every
#                               file named), lftp mirror, lftp mirror --parallel=8
#   putdir  2,000 small files:  ftpbench putdir  vs  curl -T (the same), lftp
#                               mirror -R, lftp mirror -R --parallel=8
#   getdir3 the folder downloaded three times back to back against one server,
#           by Pantrel and by lftp mirror --parallel=8: what the sockets the first
#           downloads leave behind (TIME_WAIT) cost the later ones
#   tlsget, tlsgetdir  Pantrel's get and getdir over TLS (AUTH TLS, PROT P,
#           a throw-away certificate) against the same server in plain
# ftpbench runs the transfer window's own download and upload operations (no
# window). Every timed run has a vsftpd of its own (a throw-away configuration,
# anonymous with writes, in the work folder), in a network namespace of its own
# when `unshare -rn` is allowed, so that no socket of an earlier run counts;
# otherwise on a free port of the shared loopback (said at the start). Each
# command runs once to warm up, then the tools take turns RUNS times, the order
# rotated every round; the medians count, the spread (min-max) is shown. Every
# result is compared with its source right after its run, before the next is
# timed. The load average is printed with every case.
# Prints one ratio per case (Pantrel time / peer time); then "ratio ftp/curl:
# X.XX" (the worst of those), "ratio third/first: X.XX" (the back-to-back
# case), "ratio ftps/ftp: X.XX" (the worse of the TLS cases over plain) and last
# "ratio ftp/best: X.XX": the worst of Pantrel's medians over the fastest peer's
# in each case, the back-to-back case by its third download.
# Usage: bench/ftp.sh   (needs build/bench/ftpbench: ninja -C build ftpbench;
# vsftpd, curl and lftp: scripts/install-deps.sh --bench)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BENCH="$BUILD/bench/ftpbench"
RUNS="${RUNS:-5}"
BIG_MIB="${BIG_MIB:-1024}"
SMALL="${SMALL:-2000}"
VSFTPD="${VSFTPD:-$(command -v vsftpd || echo /usr/sbin/vsftpd)}"

# What one timed run does, and the setup below, share these functions; a timed run
# is this script started again with "__run" inside its own namespace.
# lftp stays plain although the server offers TLS (for the TLS cases).
LFTP_SET="set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 20; set ftp:ssl-allow no"
# lftp keeps its history and logs in a home of its own, thrown away with the work folder.
lftp_do() { HOME=$WORK/home lftp -c "$LFTP_SET; open -u anonymous,bench -p $PORT 127.0.0.1; $1"; }
URL() { echo "ftp://anonymous:bench@127.0.0.1:$PORT"; }
fresh() { rm -rf "$1"; mkdir -p "$1"; }

# Each tool has an untimed preparation (NAME_prep) that removes what its last run
# made, and a check (NAME_check) of what it made against the source.
p_get_prep() { fresh "$WORK/gp"; }
p_get() { "$BENCH" get "$PORT" "$WORK/srv/big.bin" "$WORK/gp"; }
p_get_check() { same "$WORK/gp/big.bin" "$WORK/srv/big.bin"; }
c_get_prep() { fresh "$WORK/gc"; }
c_get() { curl -sS -o "$WORK/gc/big.bin" "$(URL)/big.bin"; }
c_get_check() { same "$WORK/gc/big.bin" "$WORK/srv/big.bin"; }
l_get_prep() { fresh "$WORK/gl"; }
l_get() { lftp_do "get big.bin -o $WORK/gl/big.bin"; }
l_get_check() { same "$WORK/gl/big.bin" "$WORK/srv/big.bin"; }

# The same over TLS, trusting the run's certificate.
pt_get_prep() { p_get_prep; }
pt_get() { FTPBENCH_TLS="$TLS_FINGERPRINT" p_get; }
pt_get_check() { p_get_check; }
pt_getdir_prep() { fresh "$WORK/dp"; }
pt_getdir() { FTPBENCH_TLS="$TLS_FINGERPRINT" "$BENCH" getdir "$PORT" "$WORK/srv/many" "$WORK/dp"; }
pt_getdir_check() { samedir "$WORK/dp/many" "$WORK/srv/many"; }

p_put_prep() { rm -f "$WORK/srv/up.bin"; }
p_put() { "$BENCH" put "$PORT" "$WORK/local/up.bin" "$WORK/srv"; }
p_put_check() { same "$WORK/srv/up.bin" "$WORK/local/up.bin"; }
c_put_prep() { rm -f "$WORK/srv/up-curl.bin"; }
c_put() { curl -sS -T "$WORK/local/up.bin" "$(URL)/up-curl.bin"; }
c_put_check() { same "$WORK/srv/up-curl.bin" "$WORK/local/up.bin"; }
l_put_prep() { rm -f "$WORK/srv/up-lftp.bin"; }
l_put() { lftp_do "put $WORK/local/up.bin -o up-lftp.bin"; }
l_put_check() { same "$WORK/srv/up-lftp.bin" "$WORK/local/up.bin"; }

p_getdir_prep() { fresh "$WORK/dp"; }
p_getdir() { "$BENCH" getdir "$PORT" "$WORK/srv/many" "$WORK/dp"; }
p_getdir_check() { samedir "$WORK/dp/many" "$WORK/srv/many"; }
# curl: one process, one connection, every file named in a config file.
c_getdir_prep() { fresh "$WORK/dc"; sed "s|@URL@|$(URL)|" "$WORK/curl-get.cfg" >"$WORK/curl-get.now"; }
c_getdir() { curl -sS -K "$WORK/curl-get.now"; }
c_getdir_check() { samedir "$WORK/dc" "$WORK/srv/many"; }
l_getdir_prep() { fresh "$WORK/dl"; }
l_getdir() { lftp_do "mirror many $WORK/dl"; }
l_getdir_check() { samedir "$WORK/dl" "$WORK/srv/many"; }
l8_getdir_prep() { fresh "$WORK/dl8"; }
l8_getdir() { lftp_do "mirror --parallel=8 many $WORK/dl8"; }
l8_getdir_check() { samedir "$WORK/dl8" "$WORK/srv/many"; }

p_putdir_prep() { rm -rf "$WORK/srv/up-p"; }
p_putdir() { "$BENCH" putdir "$PORT" "$WORK/local/up-p" "$WORK/srv"; }
p_putdir_check() { samedir "$WORK/srv/up-p" "$WORK/local/many"; }
c_putdir_prep() { rm -rf "$WORK/srv/up-c"; sed "s|@URL@|$(URL)|" "$WORK/curl-put.cfg" >"$WORK/curl-put.now"; }
c_putdir() { curl -sS --ftp-create-dirs -K "$WORK/curl-put.now"; }
c_putdir_check() { samedir "$WORK/srv/up-c" "$WORK/local/many"; }
l_putdir_prep() { rm -rf "$WORK/srv/up-l"; }
l_putdir() { lftp_do "mirror -R $WORK/local/many up-l"; }
l_putdir_check() { samedir "$WORK/srv/up-l" "$WORK/local/many"; }
l8_putdir_prep() { rm -rf "$WORK/srv/up-l8"; }
l8_putdir() { lftp_do "mirror -R --parallel=8 $WORK/local/many up-l8"; }
l8_putdir_check() { samedir "$WORK/srv/up-l8" "$WORK/local/many"; }

same() { cmp -s "$1" "$2" || { echo "$1 DIFFERS FROM $2" >&2; return 1; }; }
samedir() { diff -r -q "$1" "$2" >/dev/null || { echo "$1 DIFFERS FROM $2" >&2; return 1; }; }
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.6f", b - a}'; }

# The server of one run: vsftpd on $PORT, until stop_server.
start_server() {
    sed "s|@PORT@|$PORT|" "$WORK/vsftpd.conf" >"$WORK/vsftpd.now"
    "$VSFTPD" "$WORK/vsftpd.now" </dev/null >>"$WORK/server.log" 2>&1 &
    SERVER_PID=$!
    local i
    for ((i = 0; i < 500; i++)); do
        (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && return 0
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.01
    done
    echo "vsftpd did not start: $(tail -5 "$WORK/server.log")" >&2
    return 1
}
stop_server() { kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""; }

# Inside a run's namespace: "__run TIMES TOOL": loopback up, a server, then TIMES
# times the tool's preparation (untimed), the tool (timed: one line of seconds)
# and its check.
if [ "${1:-}" = __run ]; then
    times=$2 tool=$3
    [ "$NS" = own ] && ip link set lo up
    SERVER_PID=""
    trap 'stop_server' EXIT
    start_server
    for ((k = 0; k < times; k++)); do
        "${tool}_prep"
        start=$(now)
        "$tool" >/dev/null 2>"$WORK/tool.err" || { echo "$tool failed: $(tail -3 "$WORK/tool.err")" >&2; exit 1; }
        seconds_since "$start"; echo
        "${tool}_check" || { echo "$tool: its result differs from the source" >&2; exit 1; }
    done
    exit 0
fi

[ -x "$BENCH" ] || { echo "missing $BENCH: build it with ninja -C $BUILD ftpbench" >&2; exit 1; }
for t in curl lftp openssl "$VSFTPD"; do
    command -v "$t" >/dev/null || { echo "needs $t (scripts/install-deps.sh --bench)" >&2; exit 1; }
done

# The files live in memory when /dev/shm has room for them (7 GiB at the default
# size), so that write-back of earlier runs' gigabytes does not land in later
# runs' times; WORKDIR=/tmp measures on the disk instead.
if [ -z "${WORKDIR:-}" ]; then
    WORKDIR=/tmp
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
        [ "$(df -k --output=avail /dev/shm | tail -1)" -gt $((BIG_MIB * 1024 * 9)) ]; then
        WORKDIR=/dev/shm
    fi
fi
WORK="$(mktemp -d "$WORKDIR/pantrel-ftpbench.XXXXXX")"
chmod 755 "$WORK"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT

# Where the runs' servers listen: a namespace of their own when one can be made.
if unshare -rn true 2>/dev/null; then
    NS=own; PORT=2121
else
    NS=shared
    PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
# ftpbench logs in as the server's anonymous user.
FTPBENCH_USER=anonymous FTPBENCH_PASSWORD=bench
# The certificate of the TLS cases: made for this run, trusted by its fingerprint.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$WORK/key.pem" \
    -out "$WORK/cert.pem" 2>/dev/null
TLS_FINGERPRINT=$(openssl x509 -noout -fingerprint -sha256 -in "$WORK/cert.pem" | cut -d= -f2)
export WORK PORT NS BENCH VSFTPD LFTP_SET FTPBENCH_USER FTPBENCH_PASSWORD TLS_FINGERPRINT

mkdir -p "$WORK/srv/many" "$WORK/local/many" "$WORK/empty" "$WORK/home"
chmod 755 "$WORK/srv"
echo "making the files ($BIG_MIB MiB, $SMALL small files) ..."
head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom > "$WORK/srv/big.bin"
cp "$WORK/srv/big.bin" "$WORK/local/up.bin"
for ((i = 0; i < SMALL; i++)); do
    printf 'small file %d %0*d\n' "$i" $((i % 4000)) 0 > "$WORK/srv/many/f$i.txt"
done
cp "$WORK/srv/many/"* "$WORK/local/many/"
cp -r "$WORK/local/many" "$WORK/local/up-p"
for ((i = 0; i < SMALL; i++)); do
    printf 'url = "@URL@/many/f%d.txt"\noutput = "%s/dc/f%d.txt"\n' "$i" "$WORK" "$i"
done > "$WORK/curl-get.cfg"
for ((i = 0; i < SMALL; i++)); do
    printf 'upload-file = "%s/local/many/f%d.txt"\nurl = "@URL@/up-c/f%d.txt"\n' "$WORK" "$i" "$i"
done > "$WORK/curl-put.cfg"

# A throw-away configuration: anonymous logins that may write, starting in srv/,
# run as the user starting it, no limits on clients, passive and active data
# connections both offered. A server run as its launching user changes no root
# (chroot): the session starts in srv/ and sees the file system as it is, so
# Pantrel is given srv/'s absolute paths, curl and lftp paths relative to where
# the session starts.
cat > "$WORK/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=@PORT@
background=NO
run_as_launching_user=YES
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
anon_root=$WORK/srv
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
max_clients=0
max_per_ip=0
idle_session_timeout=120
data_connection_timeout=120
secure_chroot_dir=$WORK/empty
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
require_ssl_reuse=YES
rsa_cert_file=$WORK/cert.pem
rsa_private_key_file=$WORK/key.pem
EOF

# run TIMES TOOL: one run in a fresh namespace (or on the shared loopback):
# prints the seconds of each of the TIMES transfers, one a line.
run() {
    if [ "$NS" = own ]; then
        unshare -rn bash "$0" __run "$1" "$2"
    else
        bash "$0" __run "$1" "$2"
    fi
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
lowest() { printf '%s\n' "$@" | sort -g | head -1; }
highest() { printf '%s\n' "$@" | sort -g | tail -1; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# bench CASE OURS PEER_LABEL PEER_FN...: each tool warms up, then RUNS rounds of
# every tool with the order rotated. Prints a line of Pantrel against the first
# peer (the line this script always printed) and one for each other peer, with
# the load; sets r_first (ratio to the first peer) and r_best (to the fastest).
declare -A med
bench() {
    local name=$1 ours=$2; shift 2
    local labels=() fns=() i j t
    while [ $# -gt 0 ]; do labels+=("$1"); fns+=("$2"); shift 2; done
    local tools=("$ours" "${fns[@]}") n=$((${#fns[@]} + 1))
    declare -A times=()
    for t in "${tools[@]}"; do run 1 "$t" >/dev/null || { echo "$name: $t failed" >&2; exit 1; }; done
    for ((i = 0; i < RUNS; i++)); do
        for ((j = 0; j < n; j++)); do
            t=${tools[$(((i + j) % n))]}
            v=$(run 1 "$t") || { echo "$name: $t failed" >&2; exit 1; }
            times[$t]+="$v "
        done
    done
    # shellcheck disable=SC2086
    local a=(${times[$ours]}) b ma mb best=""
    ma=$(median "${a[@]}")
    for j in "${!fns[@]}"; do
        # shellcheck disable=SC2206
        b=(${times[${fns[$j]}]})
        mb=$(median "${b[@]}")
        med[${fns[$j]}]=$mb
        printf '%-7s pantrel %.3f s (%s-%s)   %s %.3f s (%s-%s)   load %s\n' "$name" "$ma" \
            "$(lowest "${a[@]}")" "$(highest "${a[@]}")" "${labels[$j]}" "$mb" \
            "$(lowest "${b[@]}")" "$(highest "${b[@]}")" "$(loadavg)" >&2
        [ "$j" = 0 ] && r_first=$(ratio "$ma" "$mb")
        if [ -z "$best" ] || awk -v m="$mb" -v b="$best" 'BEGIN {exit !(m < b)}'; then best=$mb; fi
    done
    med[$ours]=$ma
    r_best=$(ratio "$ma" "$best")
}

echo "files in $WORKDIR ($(stat -f -c %T "$WORKDIR")); servers in $([ "$NS" = own ] && echo "a network namespace of their own per run" || echo "the shared network namespace (unshare -rn is not allowed here), port $PORT")"
echo "$(nproc) cores; load average $(loadavg); $RUNS runs each; vsftpd $(dpkg-query -W -f='${Version}' vsftpd 2>/dev/null || echo '?'); $(curl --version | head -1 | cut -d' ' -f1-2); $(lftp --version | head -1)"
bench get p_get curl c_get lftp l_get
r_get=$r_first; b_get=$r_best
bench put p_put curl c_put lftp l_put
r_put=$r_first; b_put=$r_best
bench getdir p_getdir lftp l_getdir "lftp -P8" l8_getdir curl c_getdir
r_getdir=$r_first; b_getdir=$r_best
bench putdir p_putdir lftp l_putdir "lftp -P8" l8_putdir curl c_putdir
r_putdir=$r_first; b_putdir=$r_best

# Three downloads back to back against one server, RUNS times, the two tools in turn.
declare -A third=() first=()
for ((i = 0; i < RUNS; i++)); do
    for t in $( ((i % 2 == 0)) && echo "p_getdir l8_getdir" || echo "l8_getdir p_getdir"); do
        mapfile -t three < <(run 3 "$t")
        [ "${#three[@]}" = 3 ] || { echo "getdir3: $t failed" >&2; exit 1; }
        first[$t]+="${three[0]} "; third[$t]+="${three[2]} "
    done
done
# shellcheck disable=SC2086
{
    p1=$(median ${first[p_getdir]}); p3=$(median ${third[p_getdir]})
    l1=$(median ${first[l8_getdir]}); l3=$(median ${third[l8_getdir]})
    printf 'getdir3 pantrel first %.3f s (%s-%s), third %.3f s (%s-%s)   lftp -P8 first %.3f s, third %.3f s   load %s\n' \
        "$p1" "$(lowest ${first[p_getdir]})" "$(highest ${first[p_getdir]})" \
        "$p3" "$(lowest ${third[p_getdir]})" "$(highest ${third[p_getdir]})" "$l1" "$l3" "$(loadavg)" >&2
}
b_three=$(ratio "$p3" "$(printf '%s\n' "$l3" "${med[l8_getdir]}" "${med[l_getdir]}" "${med[c_getdir]}" | sort -g | head -1)")

# TLS against plain, Pantrel both times, the same server.
bench tlsget pt_get "pantrel plain" p_get
r_tlsget=$r_first
bench tlsgetdir pt_getdir "pantrel plain" p_getdir
r_tlsgetdir=$r_first

echo "load average at the end: $(loadavg)"
echo "ratio get/curl: $r_get"
echo "ratio put/curl: $r_put"
echo "ratio getdir/lftp: $r_getdir"
echo "ratio putdir/lftp: $r_putdir"
worst=$(printf '%s\n' "$r_get" "$r_put" "$r_getdir" "$r_putdir" | sort -g | tail -1)
echo "ratio ftp/curl: $worst"
echo "ratio get/best: $b_get"
echo "ratio put/best: $b_put"
echo "ratio getdir/best: $b_getdir"
echo "ratio putdir/best: $b_putdir"
echo "ratio third/first: $(ratio "$p3" "$p1")"
echo "ratio ftps/ftp: $(printf '%s\n' "$r_tlsget" "$r_tlsgetdir" | sort -g | tail -1)"
echo "ratio ftp/best: $(printf '%s\n' "$b_get" "$b_put" "$b_getdir" "$b_putdir" "$b_three" | sort -g | tail -1)"

#!/usr/bin/env bash
# SFTP speed of Pantrel's transfers against OpenSSH's own clients, in one run, all
# against the same local sshd (started here on 127.0.0.1 with throw-away keys):
#   get     a 1 GiB file:      sftpbench get     vs  sftp get, scp
#   put     a 1 GiB file:      sftpbench put     vs  sftp put, scp
#   getdir  2,000 small files: sftpbench getdir  vs  sftp get -r, scp -r
#   putdir  2,000 small files: sftpbench putdir  vs  sftp put -r, scp -r
# sftpbench runs the transfer window's own download and upload operations (no
# window). Each command runs once to warm up, then the tools alternate RUNS times
# (which goes first rotates); the medians count, the spread (min-max) is shown.
# Every result of every tool is compared with its source. OpenSSH counts with the
# faster of its two clients in each case. Prints one ratio per case (Pantrel time
# / OpenSSH time); the last line is the worst of them.
# Run as root, sshd gets a private mount namespace (its /run and the home are
# throw-away there); nothing of the machine's ssh configuration is used.
# Usage: bench/sftp.sh   (needs build/bench/sftpbench: ninja -C build sftpbench)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BENCH="$BUILD/bench/sftpbench"
RUNS="${RUNS:-5}"
BIG_MIB="${BIG_MIB:-1024}"
SMALL="${SMALL:-2000}"
[ -x "$BENCH" ] || { echo "missing $BENCH: build it with ninja -C $BUILD sftpbench" >&2; exit 1; }
[ -x /usr/sbin/sshd ] && command -v sftp >/dev/null && command -v scp >/dev/null ||
    { echo "needs openssh-server and openssh-client" >&2; exit 1; }

if [ -z "${WORKDIR:-}" ]; then
    WORKDIR=/tmp
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
        [ "$(df -k --output=avail /dev/shm | tail -1)" -gt $((BIG_MIB * 1024 * 7)) ]; then
        WORKDIR=/dev/shm
    fi
fi
WORK="$(mktemp -d "$WORKDIR/pantrel-sftpbench.XXXXXX")"
SSHD_PID=""
cleanup() { [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

mkdir -p "$WORK/srv/many" "$WORK/local/many" "$WORK/dotssh" "$WORK/home"
echo "making the files ($BIG_MIB MiB, $SMALL small files) ..."
head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom > "$WORK/srv/big.bin"
cp "$WORK/srv/big.bin" "$WORK/local/up.bin"
for ((i = 0; i < SMALL; i++)); do
    printf 'small file %d %0*d\n' "$i" $((i % 4000)) 0 > "$WORK/srv/many/f$i.txt"
done
cp "$WORK/srv/many/"* "$WORK/local/many/"

# Keys, the server's config and the client's.
ssh-keygen -q -t ed25519 -N "" -f "$WORK/host_key"
ssh-keygen -q -t ed25519 -N "" -f "$WORK/dotssh/id_ed25519"
cp "$WORK/dotssh/id_ed25519.pub" "$WORK/authorized_keys"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
USER_NAME=$(id -un)
cat > "$WORK/sshd_config" <<CFG
Port $PORT
ListenAddress 127.0.0.1
HostKey $WORK/host_key
PidFile $WORK/sshd.pid
AuthorizedKeysFile $WORK/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
AllowUsers $USER_NAME
Subsystem sftp internal-sftp
MaxStartups 100
CFG
echo "[127.0.0.1]:$PORT $(cut -d' ' -f1,2 "$WORK/host_key.pub")" > "$WORK/dotssh/known_hosts"
cat > "$WORK/ssh_config" <<CFG
Host bench
  HostName 127.0.0.1
  Port $PORT
  User $USER_NAME
  IdentityFile $WORK/dotssh/id_ed25519
  IdentitiesOnly yes
  UserKnownHostsFile $WORK/dotssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
CFG
if [ "$(id -u)" -eq 0 ]; then
    unshare -m --propagation private sh -c 'mount -t tmpfs none /run && mkdir -m 755 /run/sshd &&
        mount --bind "$1/home" "$2" && exec /usr/sbin/sshd -D -e -f "$1/sshd_config"' sshd "$WORK" "$HOME" \
        2> "$WORK/sshd.log" &
else
    /usr/sbin/sshd -D -e -f "$WORK/sshd_config" 2> "$WORK/sshd.log" &
fi
SSHD_PID=$!
for _ in $(seq 100); do grep -q "Server listening" "$WORK/sshd.log" 2>/dev/null && break; sleep 0.1; done
grep -q "Server listening" "$WORK/sshd.log" || { echo "sshd did not start: $(cat "$WORK/sshd.log")" >&2; exit 1; }
SSH=(-F "$WORK/ssh_config")

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
fresh() { rm -rf "$1"; mkdir -p "$1"; }
S="$WORK/srv"

p_get_prep() { fresh "$WORK/gp"; }
p_get() { "$BENCH" get "$PORT" "$WORK/dotssh" "$S/big.bin" "$WORK/gp"; }
s_get_prep() { fresh "$WORK/gs"; }
s_get() { echo "get $S/big.bin $WORK/gs/big.bin" | sftp -q "${SSH[@]}" -b - bench; }
c_get_prep() { fresh "$WORK/gc"; }
c_get() { scp -q "${SSH[@]}" "bench:$S/big.bin" "$WORK/gc/big.bin"; }
p_put_prep() { fresh "$S/pp"; }
p_put() { "$BENCH" put "$PORT" "$WORK/dotssh" "$WORK/local/up.bin" "$S/pp"; }
s_put_prep() { fresh "$S/ps"; }
s_put() { echo "put $WORK/local/up.bin $S/ps/up.bin" | sftp -q "${SSH[@]}" -b - bench; }
c_put_prep() { fresh "$S/pc"; }
c_put() { scp -q "${SSH[@]}" "$WORK/local/up.bin" "bench:$S/pc/up.bin"; }
p_getdir_prep() { fresh "$WORK/dp"; }
p_getdir() { "$BENCH" getdir "$PORT" "$WORK/dotssh" "$S/many" "$WORK/dp"; }
s_getdir_prep() { fresh "$WORK/ds"; }
s_getdir() { echo "get -r $S/many $WORK/ds/many" | sftp -q "${SSH[@]}" -b - bench; }
c_getdir_prep() { fresh "$WORK/dc"; }
c_getdir() { scp -q -r "${SSH[@]}" "bench:$S/many" "$WORK/dc/many"; }
p_putdir_prep() { fresh "$S/up"; }
p_putdir() { "$BENCH" putdir "$PORT" "$WORK/dotssh" "$WORK/local/many" "$S/up"; }
s_putdir_prep() { fresh "$S/us"; }
s_putdir() { echo "put -r $WORK/local/many $S/us/many" | sftp -q "${SSH[@]}" -b - bench; }
c_putdir_prep() { fresh "$S/uc"; }
c_putdir() { scp -q -r "${SSH[@]}" "$WORK/local/many" "bench:$S/uc/many"; }
timed() { "${1}_prep"; seconds "$1"; }
same() { cmp -s "$1" "$2" || { echo "$3: $1 DIFFERS FROM $2" >&2; exit 1; }; }
samedir() { diff -r -q "$1" "$2" >/dev/null || { echo "$3: $1 DIFFERS FROM $2" >&2; exit 1; }; }
check_get() { for d in gp gs gc; do same "$WORK/$d/big.bin" "$S/big.bin" "get $d"; done; }
check_put() { for d in pp ps pc; do same "$S/$d/up.bin" "$WORK/local/up.bin" "put $d"; done; }
check_getdir() { for d in dp ds dc; do samedir "$WORK/$d/many" "$S/many" "getdir $d"; done; }
check_putdir() { for d in up us uc; do samedir "$S/$d/many" "$WORK/local/many" "putdir $d"; done; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
spread() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd-; }

# bench NAME: times the three tools RUNS times, rotating which goes first, checks
# every result, prints the medians and spreads, echoes Pantrel / the faster peer.
bench() {
    local name=$1 p=() s=() c=() i order
    for t in p s c; do "${t}_${name}_prep"; "${t}_${name}" >/dev/null 2>&1 || { echo "$name: $t failed" >&2; exit 1; }; done
    for ((i = 0; i < RUNS; i++)); do
        case $((i % 3)) in 0) order="p s c" ;; 1) order="s c p" ;; *) order="c p s" ;; esac
        for t in $order; do
            case $t in
                p) p+=("$(timed "p_$name")") ;;
                s) s+=("$(timed "s_$name")") ;;
                c) c+=("$(timed "c_$name")") ;;
            esac
        done
    done
    "check_$name"
    local mp ms mc best
    mp=$(median "${p[@]}"); ms=$(median "${s[@]}"); mc=$(median "${c[@]}")
    best=$(printf '%s\n' "$ms" "$mc" | sort -g | head -1)
    printf '%-7s pantrel %.3f s (%s)   sftp %.3f s (%s)   scp %.3f s (%s)   load %s\n' "$name" \
        "$mp" "$(spread "${p[@]}")" "$ms" "$(spread "${s[@]}")" "$mc" "$(spread "${c[@]}")" "$(loadavg)" >&2
    awk -v a="$mp" -v b="$best" 'BEGIN {printf "%.2f", a / b}'
}

echo "files in $WORKDIR ($(stat -f -c %T "$WORKDIR"))"
echo "$(nproc) cores; load average $(loadavg); $RUNS runs each; $(ssh -V 2>&1); sshd internal-sftp"
r_get=$(bench get)
r_put=$(bench put)
r_getdir=$(bench getdir)
r_putdir=$(bench putdir)
echo "load average at the end: $(loadavg)"
echo "ratio get/openssh: $r_get"
echo "ratio put/openssh: $r_put"
echo "ratio getdir/openssh: $r_getdir"
echo "ratio putdir/openssh: $r_putdir"
worst=$(printf '%s\n' "$r_get" "$r_put" "$r_getdir" "$r_putdir" | sort -g | tail -1)
echo "ratio sftp/openssh: $worst"

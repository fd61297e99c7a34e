#!/usr/bin/env bash
# Start-up: from the launch to the mapped window, and to the first folder painted,
# of Pantrel (build/pantrel) and, when they are installed, of pcmanfm-qt, Double
# Commander and Krusader, each showing FOLDER (default /usr/include) on a private
# Xvfb with a private session bus and a throw-away home (one per program, made
# before the runs: the first, untimed run writes the program's settings, so the
# timed ones start as a user's program starts on a later day).
# bench/startprobe.c watches the X server: "mapped" is the first top-level window
# of at least 400 x 300 pixels the server maps (a splash screen or a helper
# window does not count), "painted" the last paint of that window before it stays
# still for QUIET ms (default 400); the program is ended after each run. A run
# counts only when both came (checked after each run, before the next); a peer
# whose first run shows no such window within 10 s is left out, and said so. The programs take
# turns, the order rotated every round; medians of RUNS (default 7, at least 5)
# with the spread; the load average with every program.
# Last line: "startup: N ms" (Pantrel's median to the mapped window).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
runs=${RUNS:-7}
quiet=${QUIET:-400}
folder=${FOLDER:-/usr/include}
[ "$runs" -ge 5 ] || { echo "RUNS must be at least 5" >&2; exit 2; }
for t in Xvfb xwininfo dbus-daemon; do
  command -v "$t" >/dev/null || { echo "needs $t (scripts/install-deps.sh --bench)" >&2; exit 1; }
done

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target pantrel >/dev/null
probe=$build/bench/startprobe
mkdir -p "$build/bench"
if [ ! -x "$probe" ] || [ "$root/bench/startprobe.c" -nt "$probe" ]; then
  ${CC:-cc} -O2 -o "$probe" "$root/bench/startprobe.c" -lX11 -lXdamage
fi

tmp=$(mktemp -d /tmp/pantrel-startup.XXXXXX)
xpid="" bus=""
cleanup() {
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  [ -n "$xpid" ] && { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; }
  rm -rf "$tmp"
}
trap cleanup EXIT

# A display of its own.
for n in $(seq 120 199); do [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || break; done
Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xpid=$!
export DISPLAY=":$n"
for _ in $(seq 500); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.01; done
xwininfo -root >/dev/null 2>&1 || { echo "Xvfb did not start: $(cat "$tmp/xvfb.log")" >&2; exit 1; }
# A session bus of its own.
read -r DBUS_SESSION_BUS_ADDRESS bus < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -s -d' ')
export DBUS_SESSION_BUS_ADDRESS

# The programs: a name, then the command.
names=(pantrel) cmds=("$build/pantrel $folder")
command -v pcmanfm-qt >/dev/null && { names+=(pcmanfm-qt); cmds+=("pcmanfm-qt $folder"); }
# Double Commander keeps its settings where --config-dir says, not under $HOME.
command -v doublecmd >/dev/null && { names+=("double commander"); cmds+=("doublecmd --config-dir=$tmp/dc-config $folder"); }
command -v krusader >/dev/null && { names+=(krusader); cmds+=("krusader --left $folder"); }
n_tools=${#names[@]}
declare -A mapped=() painted=() size=()

# once K: one run of program K in its own home; sets m and p.
once() {
  local k=$1 home=$tmp/home-${names[$1]// /-} out
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/run"; chmod 700 "$home/run"
  # shellcheck disable=SC2086
  if ! out=$(HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
      XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run \
      "$probe" -q "$quiet" -t 10000 -m 400x300 -- ${cmds[$k]} 2>"$tmp/err"); then
    echo "CHECK FAILED: ${names[$k]} showed no painted window: $out $(tail -3 "$tmp/err")" >&2; return 1
  fi
  m=$(echo "$out" | awk '$1 == "mapped_ms" {print $2}')
  p=$(echo "$out" | awk '$1 == "painted_ms" {print $2}')
  size[$k]=$(echo "$out" | awk '$1 == "window" {print $2}')
}
stats() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "%.1f ms (%.1f-%.1f)\n", m, v[1], v[NR]}'; }
median() { stats | awk '{print $1}'; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $runs runs each; showing $folder"
# The first runs write the settings and warm the caches; a peer that shows no
# window there is left out.
kept_names=() kept_cmds=()
for ((k = 0; k < n_tools; k++)); do
  if once "$k" 2>/dev/null; then kept_names+=("${names[$k]}"); kept_cmds+=("${cmds[$k]}")
  elif [ "$k" = 0 ]; then once 0; exit 1
  else echo "${names[$k]}: no window of at least 400 x 300 within 10 s; left out"; fi
done
names=("${kept_names[@]}") cmds=("${kept_cmds[@]}") n_tools=${#names[@]}
for ((i = 0; i < runs; i++)); do
  for ((j = 0; j < n_tools; j++)); do
    k=$(((i + j) % n_tools))
    once "$k" || exit 1
    mapped[$k]+="$m "; painted[$k]+="$p "
  done
done
for ((k = 0; k < n_tools; k++)); do
  echo "${names[$k]}: mapped window $(echo "${mapped[$k]}" | stats), first folder painted $(echo "${painted[$k]}" | stats), window ${size[$k]}; load $(cut -d' ' -f1-3 /proc/loadavg)"
done
for ((k = 1; k < n_tools; k++)); do
  awk -v a="$(echo "${mapped[0]}" | median)" -v b="$(echo "${mapped[$k]}" | median)" -v n="${names[$k]}" \
    'BEGIN {printf "ratio mapped pantrel/%s: %.2f\n", n, a / b}'
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v a="$(echo "${mapped[0]}" | median)" 'BEGIN {printf "startup: %.0f ms\n", a}'

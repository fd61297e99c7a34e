#!/usr/bin/env bash
# A folder on a mount whose status look-ups never return (a FUSE file system
# standing in for a dead network mount), with the real program under Xvfb in a
# throw-away home: while its listing is stuck the window keeps answering (a
# second launch hands a folder over to it), and Ctrl+Q ends the program within
# a few seconds, with the settings saved, although the look-up still hangs.
#   hung-mount.sh PANTREL_BINARY HANGFS_SCRIPT
set -euo pipefail
source "$(dirname "$0")/../../support/xvfb.sh"
source "$(dirname "$0")/../../support/atspi.sh"
bin=$(readlink -f "$1")
hangfs=$(readlink -f "$2")
skip() { echo "skipped: $*"; exit 77; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -c /dev/fuse ] || skip "no /dev/fuse"
/usr/bin/python3 -c 'import fusepy' 2>/dev/null || skip "python3-fusepy is not installed"
need_atspi
on_private_bus "$0" "$@"

home=$(mktemp -d "${TMPDIR:-/tmp}/pantrel-hung.XXXXXX")
cleanup() {
  kill ${app:-} ${xvfb:-} 2>/dev/null || true
  # Killing the file system lets every look-up still waiting in it fail.
  [ -n "${fs:-}" ] && kill -9 "$fs" 2>/dev/null || true
  [ -n "${fs:-}" ] && wait "$fs" 2>/dev/null || true
  umount -l "$home/mnt" 2>/dev/null || fusermount -u -z "$home/mnt" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/.config" "$home/run" "$home/Music" "$home/mnt"
chmod 700 "$home/run"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
export XDG_DATA_DIRS=/usr/share XDG_CONFIG_DIRS=/etc/xdg QT_QPA_PLATFORM=xcb
pref=$home/.config/Pantrel/Pantrel.pref
fail() { echo "FAIL: $*"; [ -f "$home/log" ] && cat "$home/log"; exit 1; }

# The file system: /hang lists "a" and "b"; looking either up never returns.
: >"$home/fs.log"
/usr/bin/python3 "$hangfs" "$home/mnt" "$home/fs.log" >>"$home/log" 2>&1 & fs=$!
for _ in $(seq 100); do
  [ -d "$home/mnt/hang" ] && break
  kill -0 "$fs" 2>/dev/null || skip "the FUSE file system cannot be mounted here"
  sleep 0.1
done
[ -d "$home/mnt/hang" ] || skip "the FUSE file system did not come up"

start_xvfb "$home" || fail "Xvfb did not start"
start_atspi

# The program starts in the hung folder; its listing gets stuck in a look-up.
"$bin" "$home/mnt/hang" >>"$home/log" 2>&1 & app=$!
for _ in $(seq 100); do
  [ -s "$pref" ] && xdotool search --pid "$app" --name "Pantrel v0.71" >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --pid "$app" --name "Pantrel v0.71" >/dev/null 2>&1 || fail "no window"
for _ in $(seq 100); do
  grep -q '^stuck /hang/' "$home/fs.log" && break
  sleep 0.1
done
grep -q '^stuck /hang/' "$home/fs.log" || fail "the listing never looked an entry up"

# The window answers: a second launch hands it a folder and ends with status 0.
timeout 10 "$bin" "$home/Music" >>"$home/log" 2>&1 || fail "the hand-over failed with $? while the look-up hangs"
kill -0 "$app" 2>/dev/null || fail "the program ended"
# The answer comes once the window has taken the folder; the pane shows it once
# its listing has opened, a moment later.
pane_shows "$home/Music" || fail "the window did not show the folder handed over"

# Ctrl+Q ends the program although its look-up still hangs. The program's
# main thread is gone (a zombie) or the whole process is.
win=$(xdotool search --pid "$app" --name "Pantrel v0.71" | head -1)
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" --clearmodifiers ctrl+q 2>/dev/null || xdotool key ctrl+q
# One read of its state: gone (reaped, no /proc entry) or a zombie. (Checking
# that it is there first and reading its state after races with its reaping.)
ended() {
  local stat state
  stat=$(cat "/proc/$app/stat" 2>/dev/null) || return 0
  state=${stat##*) }
  [ "${state%% *}" = Z ]
}
for _ in $(seq 100); do ended && break; sleep 0.1; done
ended || fail "Ctrl+Q did not end the program within 10 s"
grep -q '^stuck /hang/' "$home/fs.log" || fail "no look-up was stuck"
grep -qxF "Pane0=$home/Music" "$pref" || { grep '^Pane' "$pref" || true; fail "the settings were not saved"; }
echo "ok"

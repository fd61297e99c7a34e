#!/usr/bin/env bash
# A folder on a mount whose status look-ups never return, and files whose reads
# never return (a FUSE file system standing in for a dead network mount), with
# the real program under Xvfb in a throw-away home: while its listing is stuck
# the window keeps answering (a second launch hands a folder over to it); Enter
# on a file whose read hangs leaves the window answering too; and Ctrl+Q ends
# the program within a few seconds, with the settings saved, although the
# look-up, the read and a copy stuck in its read still hang.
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
# /slow holds "f.tar" and "g.bin", which open but whose reads never return.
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

# Enter on a file whose read hangs: the window goes on answering, and shows
# what it is handed over next.
win=$(xdotool search --pid "$app" --name "Pantrel v0.71" | head -1)
keys() { # keys KEY...: typed into the window
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key --window "$win" --clearmodifiers "$@" 2>/dev/null || xdotool key "$@"
}
reads() { grep -c "^reading /slow/$1" "$home/fs.log" || true; }
timeout 10 "$bin" "$home/mnt/slow" >>"$home/log" 2>&1 || fail "handing over the slow folder failed with $?"
pane_shows "$home/mnt/slow" || fail "the window did not show the slow folder"
keys Down Return # the first row after ".." is f.tar
for _ in $(seq 100); do [ "$(reads f.tar)" -gt 0 ] && break; sleep 0.1; done
[ "$(reads f.tar)" -gt 0 ] || fail "Enter on the file never read it"
timeout 10 "$bin" "$home/Music" >>"$home/log" 2>&1 || fail "the hand-over failed with $? while the read hangs"
pane_shows "$home/Music" || fail "the window froze on Enter on a file whose read hangs"

# A copy stuck in its read: F5 on g.bin copies it into the next pane's folder.
timeout 10 "$bin" "$home/mnt/slow" >>"$home/log" 2>&1 || fail "handing the slow folder over again failed with $?"
pane_shows "$home/mnt/slow" || fail "the window did not show the slow folder again"
keys Down Down F5
for _ in $(seq 100); do [ "$(reads g.bin)" -gt 0 ] && break; sleep 0.1; done
[ "$(reads g.bin)" -gt 0 ] || fail "the copy never read the file"
kill -0 "$app" 2>/dev/null || fail "the program ended"

# Ctrl+Q ends the program although its look-up, its read and its copy still
# hang. The program's main thread is gone (a zombie) or the whole process is.
# The transfer window has the focus: the main window takes the key.
keys ctrl+q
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
grep -qxF "Pane0=$home/mnt/slow" "$pref" || { grep '^Pane' "$pref" || true; fail "the settings were not saved"; }
echo "ok"

#!/usr/bin/env bash
# The signals that end a desktop program, with the real program under Xvfb in a
# throw-away home: SIGTERM (logging out, `kill`) and SIGHUP (its terminal went
# away) end it with the settings saved as Quit saves them, the pane's folder
# included.
#   signals.sh PANTREL_BINARY
set -euo pipefail
source "$(dirname "$0")/../support/xvfb.sh"
source "$(dirname "$0")/../support/atspi.sh"
bin=$(readlink -f "$1")
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
need_atspi
on_private_bus "$0" "$@"
home=$(mktemp -d "${TMPDIR:-/tmp}/pantrel-signals.XXXXXX")
trap 'kill ${app:-} ${xvfb:-} 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/run" "$home/Music" "$home/Documents"
chmod 700 "$home/run"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
export XDG_DATA_DIRS=/usr/share XDG_CONFIG_DIRS=/etc/xdg QT_QPA_PLATFORM=xcb
pref=$home/.config/Pantrel/Pantrel.pref
fail() { echo "FAIL: $*"; [ -f "$home/log" ] && cat "$home/log"; exit 1; }

start_xvfb "$home" || fail "Xvfb did not start"
start_atspi

for signal in TERM HUP; do
  rm -f "$pref"
  "$bin" >>"$home/log" 2>&1 & app=$!
  for _ in $(seq 100); do
    [ -s "$pref" ] && xdotool search --pid "$app" --name "Pantrel v0.71" >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdotool search --pid "$app" --name "Pantrel v0.71" >/dev/null 2>&1 || fail "no window"
  # The pane moves to another folder after the settings were first written.
  folder=$home/Music
  [ "$signal" = HUP ] && folder=$home/Documents
  timeout 10 "$bin" "$folder" >>"$home/log" 2>&1 || fail "the hand-over failed with $?"
  pane_shows "$folder" || fail "the window did not show $folder"
  grep -qxF "Pane0=$folder" "$pref" && fail "the settings held the folder before the signal"
  kill -s "$signal" "$app"
  status=0
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "SIG$signal ended the program with status $status"
  grep -qxF "Pane0=$folder" "$pref" || { grep '^Pane' "$pref" || true; fail "SIG$signal lost the pane's folder"; }
done
echo "ok"

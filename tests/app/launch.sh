#!/usr/bin/env bash
# Single launch and the folder handler, with the real program under Xvfb in a
# throw-away home: a second launch hands its folder to the running window and
# exits 0; `xdg-open FOLDER` with Pantrel made the folder handler does the same;
# a stale socket left by a crashed instance is taken over. What the window shows
# is read over AT-SPI, and from the settings it saves on quit (Ctrl+Q).
#   launch.sh PANTREL_BINARY
set -euo pipefail
source "$(dirname "$0")/../support/xvfb.sh"
source "$(dirname "$0")/../support/atspi.sh"
bin=$(readlink -f "$1")
for tool in Xvfb xdotool xdg-open xdg-mime python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
need_atspi
on_private_bus "$0" "$@"
home=$(mktemp -d "${TMPDIR:-/tmp}/pantrel-launch.XXXXXX")
trap 'kill ${app:-} ${xvfb:-} 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.local/share/applications" "$home/run" "$home/Documents" "$home/Music" "$home/with space"
chmod 700 "$home/run"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
export XDG_DATA_DIRS=/usr/share XDG_CONFIG_DIRS=/etc/xdg QT_QPA_PLATFORM=xcb
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
pref=$home/.config/Pantrel/Pantrel.pref
fail() { echo "FAIL: $*"; [ -f "$home/log" ] && cat "$home/log"; exit 1; }

start_xvfb "$home" || fail "Xvfb did not start"
start_atspi

start() { # start [folder...]: the first instance, waits for its window
  rm -f "$pref"
  "$bin" "$@" >>"$home/log" 2>&1 & app=$!
  for _ in $(seq 100); do
    [ -s "$pref" ] && xdotool search --pid "$app" --name "Pantrel v0.71" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "no window"
}
quit_and_check() { # quit_and_check FOLDER: the focused pane shows FOLDER; Ctrl+Q saves it
  # A hand-over is answered once the window has taken the folder; the pane
  # shows it once its listing has opened, a moment later.
  pane_shows "$1" || fail "the window did not show $1"
  local win; win=$(xdotool search --pid "$app" --name "Pantrel v0.71" | head -1)
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  # Under a loaded machine a key can arrive before the window has the focus
  # again: it is pressed once more after 10 s before the test gives up.
  for attempt in 1 2 3; do
    xdotool key --window "$win" --clearmodifiers ctrl+q 2>/dev/null || xdotool key ctrl+q
    for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app" 2>/dev/null || break
    xdotool windowfocus --sync "$win" 2>/dev/null || true
  done
  kill -0 "$app" 2>/dev/null && fail "Ctrl+Q did not quit"
  wait "$app" || true
  grep -qxF "Pane0=$1" "$pref" || { grep '^Pane' "$pref"; fail "expected Pane0=$1"; }
}
hand_over() { # hand_over COMMAND...: must end with status 0 within 10 s (a launch that
  # started a window of its own would still run), the first instance still running
  timeout 10 "$@" >>"$home/log" 2>&1 || fail "hand-over '$*' exited with $?"
  kill -0 "$app" 2>/dev/null || fail "the first instance ended"
}

# A second launch with a folder, absolute and relative, with and without a blank.
start
hand_over "$bin" "$home/Music"
(cd "$home" && hand_over "$bin" "with space")
# The desktop's folder handler: xdg-open of a folder runs Exec=pantrel %U.
sed "s|^Exec=pantrel|Exec=$bin|" "$(dirname "$0")/../../data/pantrel.desktop" >"$home/.local/share/applications/pantrel.desktop"
xdg-mime default pantrel.desktop inode/directory
[ "$(xdg-mime query default inode/directory)" = pantrel.desktop ] || fail "xdg-mime did not take the handler"
hand_over xdg-open "$home/Documents"
quit_and_check "$home/Documents"
[ -e "$home/run/pantrel.socket" ] && fail "the socket outlived the program"

# A crashed instance leaves its socket behind: the next one takes it over.
python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$home/run/pantrel.socket"
[ -S "$home/run/pantrel.socket" ] || fail "no stale socket made"
start "$home/Music"
hand_over "$bin" "file://$home/with%20space"
quit_and_check "$home/with space"
echo "ok"

#!/usr/bin/env bash
# Smoke test: the real program starts under Xvfb in a throw-away home, shows its
# window, writes its settings file, and a screenshot of it is saved.
#   smoke.sh PANTREL_BINARY OUTPUT.png
set -euo pipefail
source "$(dirname "$0")/../support/xvfb.sh"
bin=$1; out=$2
for tool in Xvfb import xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
home=$(mktemp -d "${TMPDIR:-/tmp}/pantrel-smoke.XXXXXX")
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/run" "$home/Documents"
chmod 700 "$home/run"
start_xvfb "$home" || { echo "Xvfb did not start"; exit 1; }
# No session bus: without this, D-Bus autolaunches a daemon for the X display
# that outlives the test.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/no-session-bus"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run \
  QT_QPA_PLATFORM=xcb "$bin" >"$home/log" 2>&1 & app=$!
# The window shows up and the settings file exists from the first run on.
for _ in $(seq 100); do
  [ -s "$home/.config/Pantrel/Pantrel.pref" ] && xdotool search --name "Pantrel v0.71" >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --name "Pantrel v0.71" >/dev/null || { echo "no window"; cat "$home/log"; exit 1; }
grep -q '^NumPanes=2$' "$home/.config/Pantrel/Pantrel.pref" || { echo "settings not written"; exit 1; }
sleep 1
import -window root "$out"
kill -0 "$app" || { echo "the program ended"; cat "$home/log"; exit 1; }
echo "screenshot: $out"

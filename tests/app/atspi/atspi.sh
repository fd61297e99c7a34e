#!/usr/bin/env bash
# What a screen reader sees: the real program under Xvfb with the desktop's
# accessibility bus, its tree read over AT-SPI by tree.py (the focused pane's name,
# a marked row's state and its announcement, the footer's text, the viewer's text).
# Skipped where the bus or pyatspi is missing.
#   atspi.sh PANTREL_BINARY
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
source "$here/../../support/xvfb.sh"
source "$here/../../support/atspi.sh"

if [ "${2:-}" != --inner ]; then
  for tool in Xvfb xdotool dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: at-spi2-core is not installed"; exit 77; }
  "$py" -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
  home=$(mktemp -d "${TMPDIR:-/tmp}/pantrel-atspi.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  # A private session bus: the accessibility bus and its registry are started on it
  # and end with it.
  dbus-run-session -- "$0" "$bin" --inner "$home"
  exit $?
fi

home=$3
# The program saves its settings as it ends: the home goes only after it has.
trap 'kill "${reader:-}" "${app:-}" 2>/dev/null; wait "${app:-}" 2>/dev/null; kill "${xvfb:-}" 2>/dev/null || true' EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/run" "$home/docs"
chmod 700 "$home/run"
head -c 3072 /dev/zero >"$home/docs/a.txt"
head -c 5120 /dev/zero >"$home/docs/b.txt"
for i in $(seq -w 1 300); do echo "line $i"; done >"$home/docs/notes.txt"
echo old >"$home/a.txt" # pane 2 shows the home: copying a.txt there asks first
start_xvfb "$home" || { echo "Xvfb did not start"; exit 1; }
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
# The registry runs before the program starts, so the program registers with it.
start_atspi
# The reader listens before the program starts: the program learns at its start
# which events anyone listens for.
"$py" "$here/tree.py" "$home/docs" "$home/listening" & reader=$!
for _ in $(seq 100); do [ -e "$home/listening" ] || ! kill -0 "$reader" 2>/dev/null && break; sleep 0.1; done
QT_QPA_PLATFORM=xcb "$bin" "$home/docs" >"$home/log" 2>&1 & app=$!
status=0
wait "$reader" || status=$?
kill -0 "$app" 2>/dev/null || { echo "the program ended"; status=1; }
[ $status -eq 0 ] || cat "$home/log"
exit $status

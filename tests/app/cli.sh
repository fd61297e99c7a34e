#!/usr/bin/env bash
# The command line without a display: --version and --help print and exit 0
# without opening a window; a launch that finds no display, or cannot reach the
# one named, says that a graphical session is needed and exits 1.
#   cli.sh PANTREL_BINARY
set -euo pipefail
bin=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/pantrel-cli.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run"; chmod 700 "$home/run"
fail() { echo "FAIL: $*"; for f in "$home"/out "$home"/err; do [ -f "$f" ] && cat "$f"; done; exit 1; }
# run EXPECTED_STATUS [VAR=value...] -- ARGS...: the program in a throw-away home
# with no display of its own; its output goes to $home/out and $home/err.
run() {
  local expected=$1 status=0; shift
  local vars=()
  while [ "$1" != "--" ]; do vars+=("$1"); shift; done; shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" "${vars[@]}" \
    timeout 20 "$bin" "$@" >"$home/out" 2>"$home/err" || status=$?
  [ "$status" -eq "$expected" ] || fail "pantrel $* exited with $status, not $expected"
}

run 0 -- --version
[ "$(cat "$home/out")" = "Pantrel 0.71" ] || fail "--version printed: $(cat "$home/out")"
run 0 -- --help
head -n1 "$home/out" | grep -q '^Usage: pantrel ' || fail "--help printed no usage line"
grep -q -- '--version' "$home/out" || fail "--help does not name --version"
run 0 -- /tmp --help
[ ! -e "$home/.config/Pantrel/Pantrel.pref" ] || fail "a printing launch wrote the settings"

run 1 --
grep -q 'no display: neither DISPLAY nor WAYLAND_DISPLAY is set' "$home/err" || fail "no word about the display"
grep -q 'needs a graphical session' "$home/err" || fail "no word about the graphical session"
for n in $(seq 250 299); do [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break; done
run 1 DISPLAY=":$n" --
grep -q "cannot open a window on the display \":$n\"" "$home/err" || fail "the display named is not said"
grep -q 'needs a graphical session' "$home/err" || fail "no word about the graphical session"
grep -qi 'reinstalling' "$home/err" && fail "Qt's advice to reinstall is shown"
echo "ok"

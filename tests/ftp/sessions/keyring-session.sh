#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session that holds its own GNOME Keyring,
# unlocked, in a throw-away home: the program never reaches the user's own keyring.
# Sets PANTREL_KEYRING=ready when the keyring started; otherwise the program runs with
# PANTREL_KEYRING=unavailable and the reason in PANTREL_KEYRING_WHY (its tests skip).
# Usage: keyring-session.sh PROGRAM [ARGS...]
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The store is picked by desktop; with none named, QtKeychain talks to the Secret Service.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_KEYRING_CONTROL

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" > /dev/null; then
    # No bus at all then, so nothing reaches the keyring of the user running the tests.
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/pantrel-no-bus \
      PANTREL_KEYRING=unavailable PANTREL_KEYRING_WHY="$tool is not installed" exec "$@"
  fi
done

exec dbus-run-session -- bash -c '
  # Creates the "login" keyring with this password, unlocked, and serves it on the bus.
  if printf "test-password" | gnome-keyring-daemon --unlock --components=secrets > "$XDG_RUNTIME_DIR/keyring.out" 2>&1
  then export PANTREL_KEYRING=ready
  else export PANTREL_KEYRING=unavailable PANTREL_KEYRING_WHY="gnome-keyring-daemon failed: $(cat "$XDG_RUNTIME_DIR/keyring.out")"
  fi
  exec "$@"' keyring-session "$@"

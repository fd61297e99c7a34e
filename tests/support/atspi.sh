# Sourced by the test scripts that must know what the real program's window
# shows: its accessible tree, read over AT-SPI on a private session bus.
#   need_atspi: exits 77 (skipped) where the bus, at-spi2-core or pyatspi is missing.
#   on_private_bus "$0" "$@": runs the script again under its own session bus
#     (the accessibility bus and its registry end with it); returns in that run.
#   start_atspi: after start_xvfb, with HOME and XDG_RUNTIME_DIR set to the test's
#     own, starts the registry for the program to register with.
#   pane_shows FOLDER: waits (up to 20 s) until the first pane shows FOLDER.
atspi_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

need_atspi() {
  command -v dbus-run-session >/dev/null || { echo "skipped: dbus-run-session is not installed"; exit 77; }
  [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: at-spi2-core is not installed"; exit 77; }
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
}

on_private_bus() {
  [ -n "${PANTREL_TEST_BUS:-}" ] && return 0
  PANTREL_TEST_BUS=1 exec dbus-run-session -- "$@"
}

start_atspi() {
  # The bus daemon starts the accessibility bus with its own environment: without
  # these it would listen in the real home (~/.cache/at-spi), shared with every
  # other test that runs at the same time.
  dbus-update-activation-environment HOME XDG_RUNTIME_DIR DISPLAY
  /usr/bin/python3 -c 'import pyatspi; pyatspi.Registry.getDesktop(0)' 2>/dev/null
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}

pane_shows() {
  /usr/bin/python3 "$atspi_dir/pane_shows.py" "$1"
}

#!/usr/bin/env bash
# Installs the Debian packages Pantrel needs to build, run and test, when missing.
# Uses sudo when not run as root. Usage: scripts/install-deps.sh [--tests]
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
  zlib1g-dev libminizip-dev shared-mime-info xdg-utils adwaita-icon-theme)
test_pkgs=(libgtest-dev googletest xvfb xauth xdotool imagemagick python3 python3-pyftpdlib
  gnome-keyring dbus-daemon dbus-x11 libsecret-tools util-linux)

pkgs=("${build_pkgs[@]}")
[ "${1:-}" = "--tests" ] && pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages Pantrel needs to build, run and test, when missing.
# Uses sudo when not run as root. Usage: scripts/install-deps.sh [--tests] [--bench]
set -euo pipefail

# Beside the libraries, what the program uses at run time: Qt's SVG image and icon
# plugins (libqt6svg6 in Debian 12) for SVG icon themes, and `file`, which xdg-open
# asks for a file's type outside GNOME and KDE. git names the build in the package version.
# The tests check the Trash with the desktop's own trash tools: gio (over GVfs, on a
# private session bus) and trash-cli; gdbus (libglib2.0-bin) also calls Pantrel over a
# private bus as the desktop would.
build_pkgs=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
  zlib1g-dev libdeflate-dev liburing-dev libminizip-dev libarchive-dev libssl-dev libssh-dev qtkeychain-qt6-dev shared-mime-info xdg-utils adwaita-icon-theme qt6-image-formats-plugins
  libqt6svg6 file git)
test_pkgs=(libgtest-dev googletest xvfb xauth xdotool imagemagick python3 python3-pyftpdlib openssh-server openssh-client
  gnome-keyring dbus-daemon dbus-x11 libsecret-tools util-linux desktop-file-utils appstream zip unzip
  tar gzip bzip2 xz-utils zstd p7zip-full python3-fusepy fuse3
  at-spi2-core python3-pyatspi attr dpkg-dev lintian
  libglib2.0-bin gvfs gvfs-daemons trash-cli
  vsftpd python3-openssl openssl)
# The FTP over TLS tests start vsftpd and pyftpdlib (TLS through python3-openssl)
# with a throw-away certificate made by the openssl tool.
# The benchmarks in bench/ (run by hand, never by CI) compare Pantrel with the tools a
# user would pick instead: ripgrep and fd for searching, pigz and bsdtar for tar
# archives, vsftpd and lftp for FTP, curl, zip and 7-Zip, Xvfb with the X tools that
# see a window mapped, perf and strace for finding where time goes.
bench_pkgs=(ripgrep fd-find pigz libarchive-tools vsftpd lftp curl zip unzip p7zip-full
  imagemagick xvfb xauth x11-utils xdotool libx11-dev libxdamage-dev dbus-daemon python3
  linux-perf strace libspng-dev)

pkgs=("${build_pkgs[@]}")
for arg in "$@"; do
  case "$arg" in
    --tests) pkgs+=("${test_pkgs[@]}") ;;
    --bench) pkgs+=("${bench_pkgs[@]}") ;;
    *) echo "usage: scripts/install-deps.sh [--tests] [--bench]" >&2; exit 2 ;;
  esac
done

# A package counts as installed when dpkg has unpacked and configured it, whatever the
# selection says (install, hold, deinstall) and even when triggers of another package's
# run are still due ("triggers-pending", "triggers-awaited"): its files are in place.
# "unpacked" and "half-configured" are not configured yet; apt-get finishes them.
installed() {
  local s
  while read -r s; do
    case "$s" in installed|triggers-pending|triggers-awaited) return 0 ;; esac
  done < <(dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null || true)
  return 1
}

missing=()
for p in "${pkgs[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg run (an unattended upgrade) may hold the lock: wait for it.
lock_wait=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${lock_wait[@]}" update -qq ||
  echo "apt-get update failed; installing from the package lists at hand" >&2
$SUDO apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"

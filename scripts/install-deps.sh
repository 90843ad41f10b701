#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that the build, the tests and the benchmarks need.
# Only what is missing is installed, so a second run costs next to nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev llvm-14
  # dependencies of the core library
  zlib1g-dev libbz2-dev liblzma-dev
  # dependencies of the transfer services and the installer
  libcurl4-openssl-dev libexpat1-dev libvorbis-dev libogg-dev libpcre2-dev libpopt-dev libglib2.0-dev
  # independent references used by the tests and benchmarks
  coreutils openssl libssl-dev util-linux socat iproute2 dbus-daemon
  bzip2 xz-utils qpdf bsdiff libdynamite-dev libarchive-zip-perl
  nginx-light curl expat vorbis-tools pigz stress-ng
  # the interface layer: cairo, pango and gdk-pixbuf drawing, GTK 3 windows; Xvfb and xdotool for
  # the window tests
  libcairo2-dev libpango1.0-dev libgdk-pixbuf-2.0-dev libgtk-3-dev libpng-dev libx11-dev libxext-dev
  libxss-dev xvfb xdotool x11-apps x11-utils
  # web views: the HTML engine for GTK 3, loaded at first use
  libwebkit2gtk-4.1-dev
  # the download engine: local discovery and port mapping
  libavahi-compat-libdnssd-dev libminiupnpc-dev libexpat1-dev
  # real trackers, peers and gateways for the download engine's tests
  opentracker python3-libtorrent transmission-daemon transmission-cli aria2 mktorrent
  avahi-daemon dbus-daemon miniupnpd nftables
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that the build, the tests and the benchmarks need.
# Only what is missing is installed, so a second run costs next to nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  # dependencies of the core library
  zlib1g-dev libbz2-dev liblzma-dev
  # dependencies of the transfer services and the installer
  libcurl4-openssl-dev libexpat1-dev libvorbis-dev libogg-dev libpopt-dev
  # independent references used by the tests and benchmarks
  coreutils openssl libssl-dev util-linux socat iproute2
  bzip2 xz-utils qpdf bsdiff libdynamite-dev libarchive-zip-perl
  nginx-light curl expat vorbis-tools pigz ccache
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

#!/bin/sh
# Installs every Debian package Quillon needs to build, test, package and run
# its demo, and clang for CI's second compiler and for the fuzz targets, with
# its sanitizer and libFuzzer runtimes. Run as root on Debian 12 or later;
# safe to run again.
set -eu

packages="
  cmake ninja-build g++ clang libclang-rt-dev pkg-config clang-format dpkg-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libzip-dev zlib1g-dev libpng-dev retroarch-dev
  retroarch xvfb xauth dbus dbus-x11
"

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-debian.sh must run as root (try: sudo $0)" >&2
  exit 1
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
fi

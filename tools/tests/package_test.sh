#!/bin/sh
# Makes the Debian package of a built tree in a scratch folder, unpacks it and
# checks what it installs: the stripped core and its information file where
# Debian's RetroArch looks, the licence as the package's copyright file, and
# nothing else (no tests, benchmarks or tools).
# Usage: package_test.sh CPACK BUILD_DIR MULTIARCH (e.g. x86_64-linux-gnu)
set -eu
cpack=$1
build_dir=$2
multiarch=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
fi
set -- "$scratch"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  fail "expected one .deb in $scratch/out, found: $*"
fi
deb=$1

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = libretro-quillon ] || fail "package name: $(field Package)"
[ "$(field Version)" = 0.1.0 ] || fail "version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
case "$(field Depends)" in
  *libzip4*) ;;
  *) fail "the dependencies do not name libzip4: $(field Depends)" ;;
esac

dpkg-deb -x "$deb" "$scratch/root"
core=usr/lib/$multiarch/libretro/quillon_libretro.so
info=usr/share/libretro/info/quillon_libretro.info
copyright=usr/share/doc/libretro-quillon/copyright
found=$(cd "$scratch/root" && find . ! -type d | sed 's|^\./||' | sort)
expected=$(printf '%s\n' "$core" "$info" "$copyright" | sort)
[ "$found" = "$expected" ] || fail "the package installs
$found
instead of
$expected"

cmp -s "$scratch/root/$info" "$source_dir/quillon-libretro/quillon_libretro.info" ||
  fail "$info differs from the source's"
cmp -s "$scratch/root/$copyright" "$source_dir/LICENSE" || fail "$copyright is not the licence"
sections=$(readelf -S -W "$scratch/root/$core") || fail "$core is not an ELF file"
case "$sections" in
  *.symtab* | *.debug_*) fail "$core is not stripped" ;;
esac
echo "package_test: $(basename "$deb") installs $core, $info and $copyright"

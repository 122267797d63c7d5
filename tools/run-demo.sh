#!/bin/sh
# Builds Quillon and its tools.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja
cmake --build build
echo "Built the core: build/quillon-libretro/quillon_libretro.so"

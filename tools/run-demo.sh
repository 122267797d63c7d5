#!/bin/sh
# Builds Quillon, its tools and the open demo, then plays the demo headless
# for ten seconds of emulated time, writing a screenshot and the sound.
set -eu
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja
cmake --build build

mkdir -p out
./build/tools/quillon-run --frames 600 --screenshot out/demo.png --wav out/demo.wav
echo
echo "Demo screenshot: $(pwd)/out/demo.png"
echo "Demo sound:      $(pwd)/out/demo.wav"
echo "Core:            $(pwd)/build/quillon-libretro/quillon_libretro.so"

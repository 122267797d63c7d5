#!/bin/sh
# Builds what playing the open demo needs (the core, quillon-run and the
# demo's firmware and disc), then plays the demo headless for ten seconds of
# emulated time, writing a screenshot and the sound. run-tests.sh builds the
# rest in the same build directory.
set -eu
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DQUILLON_WERROR=ON
cmake --build build --target quillon-run

mkdir -p out
./build/tools/quillon-run --frames 600 --screenshot out/demo.png --wav out/demo.wav
echo
echo "Demo screenshot: $(pwd)/out/demo.png"
echo "Demo sound:      $(pwd)/out/demo.wav"
echo "Core:            $(pwd)/build/quillon-libretro/quillon_libretro.so"

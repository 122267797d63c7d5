#!/bin/sh
# Builds Quillon with everything (tests, benchmarks, tools) and runs every
# test. With --sanitize the build uses AddressSanitizer and
# UndefinedBehaviorSanitizer, in its own build directory. Warnings are errors
# here, as in CI.
set -eu
cd "$(dirname "$0")/.."

build_dir=build
flags="-DQUILLON_WERROR=ON"
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-sanitize
  flags="$flags -DQUILLON_SANITIZE=ON -DQUILLON_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug"
fi

# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja $flags
cmake --build "$build_dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build_dir" --output-on-failure -j2

#!/bin/sh
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer), writes their seed corpora and runs every target for
# a bounded time: FUZZ_SECONDS each, 30 by default. A crash, a sanitizer
# report, a leak or an input that runs past its time limit fails the run; the
# input that did it is kept in build-fuzz/findings.
set -eu
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF \
  -DQUILLON_BENCHMARKS=OFF -DQUILLON_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target quillon_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/fuzz/quillon-fuzz-seeds" "$work/seeds"
findings=$build/findings
mkdir -p "$findings"

passed=0
for target in cue_sheet content_loader firmware save_state machine lockstep assembler; do
  # shellcheck disable=SC2046
  set -- $(sed -n "s/^$target: //p" fuzz/options)
  mkdir -p "$work/corpus/$target"
  echo "fuzzing $target for $seconds s"
  if ! "$build/fuzz/fuzz_$target" "$@" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$work/corpus/$target" "$work/seeds/$target" \
    >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "fuzz: $passed passed, 1 failed ($target; its input is in $findings)"
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|cov: .* ft: ' \
    "$work/$target.log" | tail -n 3
  passed=$((passed + 1))
done
echo "fuzz: $passed passed, 0 failed"

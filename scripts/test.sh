#!/usr/bin/env bash
# Builds KOPEL with g++, and with clang++ under AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors in both); runs the
# in-process tests under the sanitizers, a short run of each fuzz target,
# and finally every test (in-process and end-to-end in tmux) on the g++
# build.
#   usage: [KOPEL_JOBS=N] test.sh   (N parallel jobs; default: every processor)
set -euo pipefail
cd "$(dirname "$0")/.."
# With what the real-kernel test's QEMU guest and the package test need.
bash scripts/setup.sh qemu-system-x86 linux-image-amd64 busybox-static dpkg-dev
# No test reads the terminal this was typed at: the tests run without
# standard input, as from a script or in CI.
exec </dev/null
jobs=${KOPEL_JOBS:-$(nproc)}
export CTEST_OUTPUT_ON_FAILURE=1

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOPEL_WERROR=ON -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j "$jobs"

# clang++ with the sanitizers, its warnings errors as g++'s are; the same
# build has the fuzz targets, the program's code compiled for them.
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOPEL_WERROR=ON -DKOPEL_SANITIZE=ON -DKOPEL_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-san -j "$jobs"
echo "== in-process tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The summary when every test passes; the whole output (with the output of
# each failed test) when one does not.
san_log=$(mktemp "${TMPDIR:-/tmp}/kopel-san.XXXXXX")
if ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san -j "$jobs" -L 'unit|slow' --no-label-summary >"$san_log" 2>&1; then
  tail -4 "$san_log"
  rm -f "$san_log"
else
  cat "$san_log"
  echo "== sanitizer run failed (output kept in $san_log)"
  exit 1
fi

# A short run of each fuzz target over its seed corpus.
for target in build-san/tests/fuzz/fuzz_*; do
  name=$(basename "$target")
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/"${name#fuzz_}"/* "$corpus"/
  ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time=10 -print_final_stats=1 "$corpus" >"$corpus.log" 2>&1 ||
    { tail -40 "$corpus.log"; exit 1; }
  echo "== fuzzed $name: $(grep -E 'stat::number_of_executed_units' "$corpus.log" | awk '{print $2}') runs, no crash"
  rm -rf "$corpus" "$corpus.log"
done

echo "== every test"
ctest --test-dir build -j "$jobs"

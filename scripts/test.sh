#!/usr/bin/env bash
# Builds KOPEL with g++ and clang++ (warnings are errors), runs every test,
# then builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the in-process tests there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOPEL_WERROR=ON -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOPEL_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-clang -j "$jobs"

cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOPEL_WERROR=ON -DKOPEL_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j "$jobs" -E '^e2e\.'

# A short run of each fuzz target over its seed corpus (libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer).
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOPEL_WERROR=ON -DKOPEL_SANITIZE=ON -DKOPEL_FUZZ=ON \
  -DKOPEL_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$jobs"
for target in build-fuzz/tests/fuzz/fuzz_*; do
  name=$(basename "$target")
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/"${name#fuzz_}"/* "$corpus"/
  echo "fuzzing $name for 10 seconds"
  ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time=10 -print_final_stats=1 "$corpus" >"$corpus.log" 2>&1 ||
    { tail -40 "$corpus.log"; exit 1; }
  grep -E 'stat::number_of_executed_units' "$corpus.log" || true
  rm -rf "$corpus" "$corpus.log"
done
echo "fuzzing: 0 crashes"

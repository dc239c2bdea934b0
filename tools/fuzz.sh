#!/usr/bin/env bash
# Builds the libFuzzer target (clang, ASan, UBSan) and runs it for a bounded
# time, SECONDS (default 20), from the seed corpus in tests/fuzz/corpus. New
# inputs it finds go to build/fuzz/corpus, not into the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

cmake --preset fuzz > /dev/null
cmake --build --preset fuzz > /dev/null
mkdir -p build/fuzz/corpus
cp -n tests/fuzz/corpus/* build/fuzz/corpus/
build/fuzz/bin/collection_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
  build/fuzz/corpus tests/fuzz/corpus 2>&1 | grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)|ERROR|SUMMARY|mismatch|fuzzer:'

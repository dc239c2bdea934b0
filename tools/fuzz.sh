#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs them for a
# bounded time: the collection fuzzer for SECONDS (default 20) from the seed
# corpus in tests/fuzz/corpus, then each file reader's for a quarter of that
# from the shipped string files and whatever modules and PDBs the builds made,
# with a bound on time and memory per input. New inputs go to build/fuzz/,
# not into the tree.
#
# tools/fuzz.sh --built [SECONDS] runs the targets of a build/fuzz that is
# built already (tools/test.sh builds it beside the other trees).
set -euo pipefail
cd "$(dirname "$0")/.."
built=no
if [ "${1:-}" = "--built" ]; then
  built=yes
  shift
fi
seconds=${1:-20}

if [ $built = no ]; then
  cmake --preset fuzz > /dev/null
  cmake --build --preset fuzz > /dev/null
fi
mkdir -p build/fuzz/corpus
cp -n tests/fuzz/corpus/* build/fuzz/corpus/
build/fuzz/bin/collection_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
  build/fuzz/corpus tests/fuzz/corpus 2>&1 | grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)|ERROR|SUMMARY|mismatch|fuzzer:'

# The file readers: an input that takes over 5 s, or over 1 GiB of memory
# (512 MiB in one allocation), fails the run.
quarter=$(( (seconds + 3) / 4 ))
for reader in pe_reader elf_reader descriptor string_file pdb; do
  corpus=build/fuzz/corpus-$reader
  mkdir -p "$corpus"
  cp -n strings/BrisACodec.* "$corpus"/
  for seed in build/native/bin/BrisACodec.qca build/native/bin/minimal_module.qca \
              build/windows-x86/bin/BrisACodec.qca build/windows-x86/bin/minimal_module.qca \
              build/windows-x86/bin/BrisACodec.pdb build/native/bin/lld_*.dll build/native/bin/lld_*.pdb; do
    [ -f "$seed" ] && cp "$seed" "$corpus/$(basename "$(dirname "$(dirname "$seed")")")-$(basename "$seed")"
  done
  echo "$reader:"
  build/fuzz/bin/${reader}_fuzzer -max_total_time="$quarter" -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=512 \
    -print_final_stats=1 "$corpus" 2>&1 | grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)|ERROR|SUMMARY|fuzzer:'
done

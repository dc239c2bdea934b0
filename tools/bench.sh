#!/usr/bin/env bash
# Builds and runs the benchmarks: natively, then the Windows build under Wine.
# Each benchmark runs 10 times and reports the median, mean and spread, since
# a shared machine's timings wander. Results also go to build/bench/*.json.
# docs/performance.md shows one such run.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
mkdir -p build/bench
args=(--benchmark_repetitions=10 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2)

cmake --preset native > /dev/null
cmake --build --preset native --target module_benchmark minimal_module > /dev/null
build/native/bin/module_benchmark "${args[@]}" --benchmark_out=build/bench/native.json --benchmark_out_format=json "$@"

cmake --preset windows-x86 > /dev/null
cmake --build --preset windows-x86 --target module_benchmark BrisACodec minimal_module > /dev/null
build/windows-x86/wine-run.sh build/windows-x86/bin/module_benchmark.exe "${args[@]}" \
  --benchmark_out=build/bench/windows-x86.json --benchmark_out_format=json "$@"
ls -l build/windows-x86/bin/BrisACodec.qca build/windows-x86/bin/BrisACodec.qca.debug

#!/usr/bin/env bash
# Builds the release build of both legs (what a host gets), runs the
# benchmarks natively and under Wine, profiles a session and its floors
# (instructions natively with callgrind, time under Wine with perf when it is
# installed) and writes docs/performance.md from the results. Each leg runs
# BENCH_RUNS times (5 unless set), each run its own process repeating every
# benchmark 5 times; the report gives the spread of the runs' medians. Raw
# results stay in build/bench.
#
# On a shared machine: BENCH_CPUS (a taskset list, e.g. 13,14) pins every run
# of the benchmark program to those processors, BENCH_JOBS sets the build's
# parallel jobs. Unset, nothing is pinned and the presets' own jobs build.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
# The profilers, for this script only.
if ! command -v valgrind > /dev/null || ! command -v perf > /dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends valgrind linux-perf
fi
out=build/bench
mkdir -p "$out"
runs=${BENCH_RUNS:-5}
[ "$runs" -ge 1 ] || { echo "BENCH_RUNS must be 1 or more" >&2; exit 2; }
pin=()
[ -z "${BENCH_CPUS:-}" ] || pin=(taskset -c "$BENCH_CPUS")
jobs=()
[ -z "${BENCH_JOBS:-}" ] || jobs=(-j "$BENCH_JOBS")
args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2)

cmake --preset native-release > /dev/null
cmake --build --preset native-release "${jobs[@]}" --target module_benchmark minimal_module performance_report > /dev/null
cmake --preset windows-x86-release > /dev/null
cmake --build --preset windows-x86-release "${jobs[@]}" --target module_benchmark BrisACodec minimal_module > /dev/null
native=build/native-release/bin
windows=build/windows-x86-release/bin

# The legs' runs in turn, so that both meet the same spells of the machine.
native_results=() windows_results=()
for run in $(seq "$runs"); do
  "${pin[@]}" "$native/module_benchmark" "${args[@]}" \
    --benchmark_out="$out/native-$run.json" --benchmark_out_format=json "$@" > /dev/null
  "${pin[@]}" build/windows-x86-release/wine-run.sh "$windows/module_benchmark.exe" "${args[@]}" \
    --benchmark_out="$out/windows-x86-$run.json" --benchmark_out_format=json "$@" > /dev/null
  native_results+=("$out/native-$run.json")
  windows_results+=("$out/windows-x86-$run.json")
  echo "run $run of $runs done" >&2
done

# Native profile: the instructions of the sessions and of the lean floor's
# replays alone.
profile=(--benchmark_min_time=0.05 --benchmark_format=json)
"${pin[@]}" valgrind --tool=callgrind --callgrind-out-file="$out/session.callgrind" \
  --toggle-collect='*OneSession<lean::BasicHost<false> >*' \
  "$native/module_benchmark" --benchmark_filter='^BM_Session$' "${profile[@]}" > "$out/session.callgrind.json" 2> /dev/null
"${pin[@]}" valgrind --tool=callgrind --callgrind-out-file="$out/limit.callgrind" \
  --toggle-collect='lean::BasicHost<false>::Replay()' \
  "$native/module_benchmark" --benchmark_filter='^BM_LeanFloor$' "${profile[@]}" > "$out/limit.callgrind.json" 2> /dev/null
callgrind_annotate --auto=no --threshold=100 "$out/session.callgrind" > "$out/session.callgrind.txt" 2> /dev/null
callgrind_annotate --auto=no --threshold=100 "$out/limit.callgrind" > "$out/limit.callgrind.txt" 2> /dev/null

# Wine profile: where the time goes, by library and, in ntdll, by function.
report_args=()
if command -v perf > /dev/null && perf record -q -o /dev/null true 2> /dev/null; then
  for run in Session LeanFloor ContractFloor; do
    WINEPREFIX="$PWD/build/windows-x86-release/wineprefix" WINEARCH=win32 WINEDEBUG=-all \
      "${pin[@]}" perf record -q -o "$out/wine-$run.perf" wine "$windows/module_benchmark.exe" \
      --benchmark_filter="^BM_$run\$" --benchmark_min_time=2 > /dev/null 2>&1
    perf report -i "$out/wine-$run.perf" --stdio --sort dso,sym 2> /dev/null > "$out/wine-$run.txt"
  done
  ntdll=$(find /usr/lib/i386-linux-gnu/wine /usr/lib/wine -name ntdll.dll -path '*i386-windows*' 2> /dev/null | head -1)
  {
    echo "module $(i686-w64-mingw32-objdump -p "$windows/BrisACodec.qca" | awk '/ImageBase|SizeOfImage/ {printf "%s ", $2}')"
    echo "ntdll $(i686-w64-mingw32-objdump -p "$ntdll" | awk '/ImageBase/ {print $2}')"
    i686-w64-mingw32-nm "$ntdll" | awk 'NF == 3 {print "symbol", $1, $3}'
  } > "$out/wine-images.txt"
  report_args+=(--wine-session-profile "$out/wine-Session.txt" --wine-lean-profile "$out/wine-LeanFloor.txt"
                --wine-contract-profile "$out/wine-ContractFloor.txt" --wine-images "$out/wine-images.txt")
else
  echo "perf is not available: the report has no time profile under Wine" >&2
fi
[ -z "${BENCH_CPUS:-}" ] || report_args+=(--pinned "$BENCH_CPUS")

"$native/performance_report" --native "${native_results[@]}" --windows "${windows_results[@]}" \
  --session-profile "$out/session.callgrind.txt" --session-runs "$out/session.callgrind.json" \
  --limit-profile "$out/limit.callgrind.txt" --limit-runs "$out/limit.callgrind.json" \
  --commit "$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs' || echo ' with changes')" \
  --wine "$(wine --version)" --dll "$windows/BrisACodec.qca" "${report_args[@]}" > docs/performance.md
echo "docs/performance.md written"

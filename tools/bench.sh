#!/usr/bin/env bash
# Builds the release build of both legs (what a host gets), runs the
# benchmarks natively and under Wine, profiles a session and its limit
# (instructions natively with callgrind, time under Wine with perf when it is
# installed) and writes docs/performance.md from the results. Each benchmark
# runs 10 times; the report gives medians. Raw results stay in build/bench.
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
args=(--benchmark_repetitions=10 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2)

cmake --preset native-release > /dev/null
cmake --build --preset native-release --target module_benchmark minimal_module performance_report > /dev/null
native=build/native-release/bin
"$native/module_benchmark" "${args[@]}" --benchmark_out="$out/native.json" --benchmark_out_format=json "$@"

cmake --preset windows-x86-release > /dev/null
cmake --build --preset windows-x86-release --target module_benchmark BrisACodec minimal_module > /dev/null
windows=build/windows-x86-release/bin
build/windows-x86-release/wine-run.sh "$windows/module_benchmark.exe" "${args[@]}" \
  --benchmark_out="$out/windows-x86.json" --benchmark_out_format=json "$@"

# Native profile: the instructions of the sessions and of the replays alone.
profile=(--benchmark_min_time=0.05 --benchmark_format=json)
valgrind --tool=callgrind --callgrind-out-file="$out/session.callgrind" \
  --toggle-collect='*OneSession<lean::BasicHost<false> >*' \
  "$native/module_benchmark" --benchmark_filter='^BM_Session$' "${profile[@]}" > "$out/session.callgrind.json" 2> /dev/null
valgrind --tool=callgrind --callgrind-out-file="$out/limit.callgrind" \
  --toggle-collect='lean::BasicHost<false>::Replay()' \
  "$native/module_benchmark" --benchmark_filter='^BM_SessionLimit$' "${profile[@]}" > "$out/limit.callgrind.json" 2> /dev/null
callgrind_annotate --auto=no --threshold=100 "$out/session.callgrind" > "$out/session.callgrind.txt" 2> /dev/null
callgrind_annotate --auto=no --threshold=100 "$out/limit.callgrind" > "$out/limit.callgrind.txt" 2> /dev/null

# Wine profile: where the time goes, by library and, in ntdll, by function.
report_args=()
if command -v perf > /dev/null && perf record -q -o /dev/null true 2> /dev/null; then
  for run in Session SessionLimit; do
    WINEPREFIX="$PWD/build/windows-x86-release/wineprefix" WINEARCH=win32 WINEDEBUG=-all \
      perf record -q -o "$out/wine-$run.perf" wine "$windows/module_benchmark.exe" \
      --benchmark_filter="^BM_$run\$" --benchmark_min_time=2 > /dev/null 2>&1
    perf report -i "$out/wine-$run.perf" --stdio --sort dso,sym 2> /dev/null > "$out/wine-$run.txt"
  done
  ntdll=$(find /usr/lib/i386-linux-gnu/wine /usr/lib/wine -name ntdll.dll -path '*i386-windows*' 2> /dev/null | head -1)
  {
    echo "module $(i686-w64-mingw32-objdump -p "$windows/BrisACodec.qca" | awk '/ImageBase|SizeOfImage/ {printf "%s ", $2}')"
    echo "ntdll $(i686-w64-mingw32-objdump -p "$ntdll" | awk '/ImageBase/ {print $2}')"
    i686-w64-mingw32-nm "$ntdll" | awk 'NF == 3 {print "symbol", $1, $3}'
  } > "$out/wine-images.txt"
  report_args+=(--wine-session-profile "$out/wine-Session.txt" --wine-limit-profile "$out/wine-SessionLimit.txt"
                --wine-images "$out/wine-images.txt")
else
  echo "perf is not available: the report has no time profile under Wine" >&2
fi

"$native/performance_report" --native "$out/native.json" --windows "$out/windows-x86.json" \
  --session-profile "$out/session.callgrind.txt" --session-runs "$out/session.callgrind.json" \
  --limit-profile "$out/limit.callgrind.txt" --limit-runs "$out/limit.callgrind.json" \
  --commit "$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs' || echo ' with changes')" \
  --wine "$(wine --version)" --dll "$windows/BrisACodec.qca" "${report_args[@]}" > docs/performance.md
echo "docs/performance.md written"

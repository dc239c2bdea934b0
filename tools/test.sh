#!/usr/bin/env bash
# Sets up what is missing, builds both legs and runs every test: natively
# (plain, under ASan/UBSan, the thread tests under TSan, a bounded fuzz run,
# a coverage report), the Windows DLL and its tests under 32-bit Wine as it
# ships (the steps of tools/release.sh: the windows-x86-release preset built,
# packaged and tested), that the release is the same bytes when built from
# two other folders (tools/repro-check.sh), and as developers build it
# (windows-x86), ending with that CTest summary.
#
# What does not need another's result runs beside it: the build trees are
# configured and built at the same time (the Windows trees first, since their
# tests take longest; the native trees one after the other, with the cores
# and at a lower priority while those build), each tree's tests start
# as soon as it is built, with as many at a time as its preset allows there
# (natively one per core, under Wine one program at a time, each leg in a
# prefix of its own), and the copies of tools/repro-check.sh are built beside
# the release's tests. The fuzz run waits for the native and the windows-x86
# builds, whose modules and PDBs seed its readers. The core counts are those
# the process may use (nproc, which honours taskset).
#
# Each phase says one line on stderr as it starts and as it ends, with the
# time since the start; its output goes to build/test-logs/<phase>.log, whose
# end is shown when it fails. When every phase has ended, the windows-x86
# CTest summary ends the output; the exit status is 1 when any phase failed.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
half=$(( (cores + 1) / 2 ))
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

clock() {
  local t=$SECONDS
  printf '[%3d:%02d]' $((t / 60)) $((t % 60))
}
say() { echo "$(clock) $*" >&2; }

# run NAME AFTER WHAT RESULT COMMAND...: once the phases AFTER (a
# space-separated list) have passed, says WHAT and runs COMMAND in the
# checkout, its output in build/test-logs/NAME.log; then says what the
# function RESULT reads from the log, or that it failed and the log's end.
# NAME.passed or NAME.failed records the end; a phase whose AFTER failed
# does not run and fails.
run() {
  local name=$1 after=$2 what=$3 result=$4
  shift 4
  local log=$logs/$name.log dep
  for dep in $after; do
    until [ -e "$logs/$dep.passed" ] || [ -e "$logs/$dep.failed" ]; do sleep 1; done
    if [ -e "$logs/$dep.failed" ]; then
      say "$name: not run, since $dep failed"
      : > "$logs/$name.failed"
      return 1
    fi
  done
  local begun=$SECONDS status=0
  say "$name: $what"
  "$@" > "$log" 2>&1 < /dev/null || status=$?
  if [ $status -eq 0 ]; then
    say "$name: $("$result" "$log") ($((SECONDS - begun)) s)"
    : > "$logs/$name.passed"
  else
    # One write, so that the lines of other phases stay out of it.
    local report
    report="$(clock) $name: FAILED (exit status $status, after $((SECONDS - begun)) s); the end of $log:"$'\n'
    report+=$(tail -n 40 "$log" | sed 's/^/    /')
    printf '%s\n' "$report" >&2
    : > "$logs/$name.failed"
    return 1
  fi
}

# What a phase's log says at its end.
built() { echo "built"; }
checked() { echo "checked"; }
tests_passed() {  # CTest's count
  sed -nE 's/^100% tests passed, 0 tests failed out of ([0-9]+)$/\1 tests passed/p' "$1" | tail -n 1
}
coverage_summary() {  # gcovr's summary lines
  sed -nE 's/^(lines|functions|branches): ([0-9.]+%).*/\1 \2/p' "$1" | paste -sd ' ' | sed 's/ \([fb]\)/, \1/g'
}
fuzz_summary() { echo "$(grep -c '^Done' "$1") targets run, no finding"; }
last_line() { tail -n 1 "$1"; }
package_summary() { sed -nE 's|^CPack: - package: .*/([^/]+) generated\.$|\1|p' "$1" | paste -sd ' '; }

# build PRESET JOBS: configures build/<preset> and builds its build preset
# with JOBS jobs. JOBS "rest": while a Windows tree builds, with half of the
# cores and at a lower priority (niceness 10), after that with all of them.
windows_builds_ended() {
  local tree
  for tree in windows-build release-build; do
    [ -e "$logs/$tree.passed" ] || [ -e "$logs/$tree.failed" ] || return 1
  done
}
build() {
  local preset=$1 jobs=$2 niceness=0
  if [ "$jobs" = rest ]; then
    if windows_builds_ended; then
      jobs=$cores
    else
      jobs=$half
      niceness=10
    fi
  fi
  echo "$jobs jobs, niceness $niceness"
  nice -n "$niceness" cmake --preset "$preset" &&
    nice -n "$niceness" cmake --build --preset "$preset" -j "$jobs"
}

# The lanes: each runs its phases in turn, some of them in the background;
# a lane ends when its phases have.
windows_lane() {
  run windows-build "" "configuring and building build/windows-x86" built build windows-x86 "$half" &&
    run windows-test "" "its tests under Wine" tests_passed ctest --preset windows-x86
}
release_lane() {
  run release-build "" "configuring and building build/windows-x86-release" built \
    build windows-x86-release "$half" &&
    run release-package "" "packaging the release" package_summary cpack --preset windows-x86-release || return 0
  run release-test "" "the release's tests under Wine" tests_passed ctest --preset windows-x86-release &
  CMAKE_BUILD_PARALLEL_LEVEL=$cores run repro "" "building the release from two other folders (tools/repro-check.sh)" \
    last_line nice -n 10 tools/repro-check.sh build/windows-x86-release
  wait
}
native_lane() {
  # Each tree's tests start as soon as it is built, beside the next build;
  # the trees whose tests take longest first.
  if run native-build "" "configuring and building build/native" built build native rest; then
    run native-test "" "its tests" tests_passed ctest --preset native -j "$cores" &
  fi
  if run coverage-build "" "configuring and building build/native-coverage" built build native-coverage rest; then
    run coverage "" "its tests and the coverage report (tools/coverage.sh)" coverage_summary tools/coverage.sh --built &
  fi
  if run fuzz-build "" "configuring and building build/fuzz" built build fuzz rest; then
    run fuzz "native-build windows-build" "the fuzz targets for 20 s and the readers' for 5 s each (tools/fuzz.sh)" \
      fuzz_summary tools/fuzz.sh --built 20 &
  fi
  if run asan-build "" "configuring and building build/native-asan" built build native-asan rest; then
    run asan-test "" "its tests under ASan and UBSan" tests_passed ctest --preset native-asan -j "$cores" &
  fi
  run tsan-build "" "configuring and building the thread tests in build/native-tsan" built build native-tsan rest &&
    run tsan-test "" "the thread tests under TSan" tests_passed ctest --preset native-tsan -j "$cores"
  wait
}

run packages "" "checking the packages (tools/install-deps.sh)" checked tools/install-deps.sh || exit 1

# Each lane in a process group of its own, so that an interrupt ends all of
# them and what they started. A lane goes on after a failed phase (which
# says so itself) and waits for all it started.
set -m
lanes=()
for lane in windows_lane release_lane native_lane; do
  (set +m +e; "$lane") &
  lanes+=($!)
done
stop() {
  for lane in "${lanes[@]}"; do kill -TERM -- "-$lane" 2> /dev/null || true; done
  exit 130
}
trap stop INT TERM
for lane in "${lanes[@]}"; do wait "$lane" || true; done
trap - INT TERM

failed=""
for mark in "$logs"/*.failed; do
  [ -e "$mark" ] || continue
  mark=${mark##*/}
  failed+="${failed:+ }${mark%.failed}"
done
if [ -n "$failed" ]; then
  say "failed: $failed (logs in $logs)"
else
  say "every phase passed"
fi
# The windows-x86 tests' summary, last.
summary=$logs/windows-test.log
if [ -f "$summary" ]; then
  sed -nE '/^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/,$p' "$summary"
fi
[ -z "$failed" ]

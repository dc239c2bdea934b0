#!/usr/bin/env bash
# Coverage of the module's own code (base/, codec/, collection/, module/) by
# the native tests: a gcov build, the tests, and a report from gcovr, printed
# as a summary and written as HTML to build/native-coverage/coverage/. No gate:
# it shows which branches no test reaches.
#
# tools/coverage.sh --built runs the tests and the report in a
# build/native-coverage that is built already (tools/test.sh builds it beside
# the other trees). The tests run as many at a time as the process has cores.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/native-coverage
built=no
[ "${1:-}" = "--built" ] && built=yes
mkdir -p build
{
  { [ $built = yes ] || { cmake --preset native-coverage && cmake --build --preset native-coverage; }; } &&
    find "$build" -name '*.gcda' -delete &&
    # Not the test of the validator's time limits under load: the coverage
    # build's counting makes each step several times slower, so that there
    # the limit would judge the instrumentation. It runs in every other tree.
    ctest --preset native-coverage -j "$(nproc)" -LE under_load
} > "$build.log" 2>&1 || { tail -30 "$build.log"; exit 1; }
mkdir -p "$build/coverage"
gcovr --root . --object-directory "$build" \
  --filter 'base/' --filter 'codec/' --filter 'collection/' --filter 'module/' \
  --exclude-directories '.*/CMakeFiles/[0-9.]+' \
  --exclude-unreachable-branches --exclude-throw-branches \
  --html-details "$build/coverage/index.html" --print-summary \
  --txt "$build/coverage/summary.txt" \
  "$build"  # where the counts are: not the whole tree, whose Wine prefixes link to /
echo "coverage report: $build/coverage/index.html"

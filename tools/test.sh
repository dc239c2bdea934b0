#!/usr/bin/env bash
# Sets up what is missing, builds both legs and runs every test: natively
# (plain, under ASan/UBSan, the thread tests under TSan, a bounded fuzz run,
# a coverage report), then the Windows DLL and its tests under 32-bit Wine.
# Ends with CTest's summary of the Windows leg.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

cmake --workflow --preset native
cmake --workflow --preset native-asan
cmake --workflow --preset native-tsan
tools/fuzz.sh 20
tools/coverage.sh
cmake --workflow --preset windows-x86

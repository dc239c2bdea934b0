#!/usr/bin/env bash
# Sets up what is missing, builds both legs and runs every test: natively
# (plain, under ASan/UBSan, the thread tests under TSan, a bounded fuzz run,
# a coverage report), then the Windows DLL and its tests under 32-bit Wine,
# as it ships (tools/release.sh, which also makes the package), that the
# release is the same bytes when built from two other folders
# (tools/repro-check.sh), and last as developers build it, ending with that
# CTest summary.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

cmake --workflow --preset native
cmake --workflow --preset native-asan
cmake --workflow --preset native-tsan
tools/fuzz.sh 20
tools/coverage.sh
tools/release.sh
tools/repro-check.sh build/windows-x86-release
cmake --workflow --preset windows-x86

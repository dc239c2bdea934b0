#!/usr/bin/env bash
# Sets up what is missing, builds both legs and runs every test: natively,
# then the Windows DLL and its tests under 32-bit Wine. Ends with CTest's
# summary of the last leg.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

cmake --workflow --preset native
# The native tests again under AddressSanitizer with UndefinedBehaviorSanitizer,
# and the thread tests under ThreadSanitizer.
cmake --workflow --preset native-asan
cmake --workflow --preset native-tsan
cmake --workflow --preset windows-x86

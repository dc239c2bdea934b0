#!/usr/bin/env bash
# Sets up what is missing, builds, and shows what the module tells a host:
# qca-inspect on the built native module. With --windows first, the Windows
# build of qca-inspect inspects the Windows DLL under Wine. Other arguments go
# to qca-inspect (--language german, --validate, --json, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

leg=native
if [ "${1:-}" = "--windows" ]; then
  leg=windows-x86
  shift
fi

tools/install-deps.sh
cmake --preset "$leg" > /dev/null
cmake --build --preset "$leg" --target qca-inspect > /dev/null

bin=build/$leg/bin
if [ "$leg" = native ]; then
  exec "$bin/qca-inspect" "$bin/BrisACodec.qca" "$@"
else
  exec "build/$leg/wine-run.sh" "$bin/qca-inspect.exe" "$bin/BrisACodec.qca" "$@"
fi

#!/usr/bin/env bash
# Builds the release of the Windows DLL from the commit checked out: the
# windows-x86-release preset (the shipped flags), every test under Wine, and
# the package, in build/windows-x86-release/release/:
#   BrisACodec-<version>-win32.zip  the plug-in folder and an install text
#   BrisACodec.qca.debug            the DLL's debug information
#   SHA256SUMS
# The same commit gives the same bytes wherever and whenever it is built
# (tools/repro-check.sh proves it).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --workflow --preset windows-x86-release
release=build/windows-x86-release/release
echo
echo "Release in $release:"
(cd "$release" && ls -l BrisACodec-*-win32.zip BrisACodec.qca.debug SHA256SUMS && cat SHA256SUMS)

#!/usr/bin/env bash
# Builds the release of the Windows DLL from the commit checked out: the
# windows-x86-release preset (the shipped flags), every test under Wine, and
# the package, in build/windows-x86-release/release/:
#   BrisACodec-<version>-win32.zip  the plug-in folder and an install text
#   BrisACodec.pdb                  the DLL's debug information
#   symbols/                        a symbol store with the DLL and the PDB
#   SHA256SUMS
# The same commit gives the same bytes wherever and whenever it is built
# (tools/repro-check.sh proves it).
#
# tools/release.sh --sign CERT.pfx [--timestamp URL] then, as the very last
# step, signs the DLL with Authenticode (tools/sign.sh) and packs it again
# into release/signed/: the same zip with the signed DLL, and its
# SHA256SUMS. What is built stays unsigned and reproducible; the signed DLL
# differs from it only by its signature. The key's password comes from
# BRISA_SIGN_PASSWORD_FILE or BRISA_SIGN_PASSWORD, never from the command
# line. For CI, BRISA_SIGN_PFX and BRISA_SIGN_TIMESTAMP_URL stand for the
# two options.
set -euo pipefail
cd "$(dirname "$0")/.."

pfx=${BRISA_SIGN_PFX:-}
timestamp=${BRISA_SIGN_TIMESTAMP_URL:-}
while [ $# -gt 0 ]; do
  case $1 in
    --sign) pfx=${2:?--sign needs a PKCS#12 file}; shift 2 ;;
    --timestamp) timestamp=${2:?--timestamp needs a URL}; shift 2 ;;
    *) echo "usage: tools/release.sh [--sign CERT.pfx [--timestamp URL]]" >&2; exit 2 ;;
  esac
done
if [ -n "$pfx" ]; then
  [ -f "$pfx" ] || { echo "release.sh: no certificate file $pfx" >&2; exit 2; }
  pfx=$(realpath "$pfx")
fi

tools/install-deps.sh
build=build/windows-x86-release
release=$build/release

# What the release is built from: the commit and every change to it not yet
# committed (none when this is no git checkout, which always builds).
tree_state() {
  git rev-parse --verify -q HEAD > /dev/null 2>&1 || return 0
  {
    git rev-parse HEAD
    git diff HEAD --binary
    git ls-files -z --others --exclude-standard | xargs -0 -r sha256sum
  } | sha256sum | cut -d' ' -f1
}
state=$(tree_state)
stamp=$release/.built-from
# --sign on a release already built, tested and packaged from this very tree
# signs it as it is; anything else builds, tests and packages it first.
if [ -n "$pfx" ] && [ -n "$state" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$state" ] &&
   [ -f "$release/SHA256SUMS" ] && ls "$release"/BrisACodec-*-win32.zip > /dev/null 2>&1; then
  echo "release.sh: $release is current (built and tested from this tree); signing it"
else
  rm -f "$stamp"
  cmake --workflow --preset windows-x86-release
  [ -z "$state" ] || echo "$state" > "$stamp"
fi
echo
echo "Release in $release:"
(cd "$release" && ls -l BrisACodec-*-win32.zip BrisACodec.pdb SHA256SUMS && cat SHA256SUMS)
[ -n "$pfx" ] || exit 0

# Signing, last: the unsigned zip's files, the DLL signed, packed again as
# cmake/package-finish.cmake packs them (entries sorted, the build's time).
signed=$release/signed
rm -rf "$signed" "$build/signing"
mkdir -p "$signed" "$build/signing"
zip=$(realpath "$(ls "$release"/BrisACodec-*-win32.zip)")
(cd "$build/signing" && cmake -E tar xf "$zip")
dll=$(cd "$build/signing" && ls -d -- */plug-in/BrisACodec.qca)
BRISA_SIGN_PFX=$pfx BRISA_SIGN_TIMESTAMP_URL=$timestamp tools/sign.sh "$build/bin/BrisACodec.qca" "$build/signing/$dll"
# The build's time, as cmake/reproducible.cmake takes it.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)}
(
  cd "$build/signing"
  find . -type f -printf '%P\n' | LC_ALL=C sort > ../signing.list
  SOURCE_DATE_EPOCH=$epoch cmake -E tar cf "../release/signed/$(basename "$zip")" --format=zip --files-from=../signing.list
)
cp "$release/BrisACodec.pdb" "$signed/"
(cd "$signed" && sha256sum "$(basename "$zip")" BrisACodec.pdb > SHA256SUMS)
# The digest always; the chain only verifies against the system's CA
# certificates for a certificate they issued.
osslsigncode verify -in "$build/signing/$dll" > "$build/signing.verify" 2>&1 || true
grep -E "message digest|Timestamp|Signature verification" "$build/signing.verify" || true
# A certificate no CA of this system issued (a self-signed one, or a
# company's own CA) fails only the chain: say so, when the digests agree.
digests=$(grep -E "^(Current|Calculated) message digest" "$build/signing.verify" | awk '{print $NF}' | sort -u | wc -l)
if grep -q "Signature verification: failed" "$build/signing.verify" && [ "$digests" -eq 1 ]; then
  why=$(grep -oE "Verify error: .*" "$build/signing.verify" | head -1 | sed 's/^Verify error: //')
  echo "release.sh: only the certificate chain failed (${why:-not issued by a CA this system trusts}): the signature"
  echo "            and its digest of the DLL are sound; Windows verifies the chain against its own CAs."
fi
echo
echo "Signed release in $signed:"
(cd "$signed" && ls -l && cat SHA256SUMS)

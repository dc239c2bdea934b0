#!/usr/bin/env bash
# Signs a Windows DLL with Authenticode: tools/sign.sh IN OUT. Writes OUT, a
# copy of IN that differs from it only by the signature (the certificate
# table, its directory entry, the checksum and the zeros that pad the file
# to 8 bytes before it). tools/release.sh --sign runs it; so does the test
# of signing, with a throw-away certificate.
#
# From the environment, so that nothing secret is on a command line:
#   BRISA_SIGN_PFX            the PKCS#12 file with the certificate and its key
#   BRISA_SIGN_PASSWORD_FILE  a file holding the key's password, or else
#   BRISA_SIGN_PASSWORD       the password itself (a CI secret)
#   BRISA_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server; unset: no time stamp
# The password goes to osslsigncode through a file or a pipe, never as an
# argument, and nothing here prints it.
set -euo pipefail
set +x
if [ $# -ne 2 ]; then
  echo "usage: BRISA_SIGN_PFX=CERT.pfx tools/sign.sh IN OUT" >&2
  exit 2
fi
in=$1 out=$2
pfx=${BRISA_SIGN_PFX:?BRISA_SIGN_PFX names no certificate file}
[ -f "$pfx" ] || { echo "sign.sh: no certificate file $pfx" >&2; exit 2; }

args=(sign -pkcs12 "$pfx" -h sha256 -n BrisACodec -in "$in" -out "$out")
if [ -n "${BRISA_SIGN_TIMESTAMP_URL:-}" ]; then
  args+=(-ts "$BRISA_SIGN_TIMESTAMP_URL")
fi
rm -f "$out"
if [ -n "${BRISA_SIGN_PASSWORD_FILE:-}" ]; then
  osslsigncode "${args[@]}" -readpass "$BRISA_SIGN_PASSWORD_FILE" > /dev/null
elif [ -n "${BRISA_SIGN_PASSWORD:-}" ]; then
  # printf is the shell's own: the password is in no process's arguments.
  osslsigncode "${args[@]}" -readpass <(printf '%s' "$BRISA_SIGN_PASSWORD") > /dev/null
else
  osslsigncode "${args[@]}" > /dev/null  # a key without a password
fi
echo "sign.sh: signed $out${BRISA_SIGN_TIMESTAMP_URL:+, time-stamped by $BRISA_SIGN_TIMESTAMP_URL}"

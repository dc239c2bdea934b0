# Signs the DLL as tools/release.sh --sign does (tools/sign.sh), with a
# throw-away certificate made here in the build folder, and checks:
# - osslsigncode verifies the signature, with that certificate as the trust
#   anchor, and finds its digest to be the file's; no time stamp was asked
#   for and none is there;
# - the Authenticode digest of the signed DLL is that of the unsigned one
#   (qca-inspect --hardening computes both): the signed file differs only by
#   its signature;
# - the unsigned DLL is left as it was;
# - the password works from a file and from the environment alike.
# Signed copies stay in WORK for the hardening table (check_hardening.cmake).
#
# -DSOURCE_DIR -DMODULE (the unsigned DLL) -DWORK -DRUNNER -DINSPECT
# -DOPENSSL -DOSSLSIGNCODE
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REPLACE "\r\n" "\n" out "${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The throw-away signer: a self-signed code-signing certificate, its key in
# a PKCS#12 file under a random password.
run(${OPENSSL} req -x509 -newkey rsa:2048 -nodes -keyout ${WORK}/key.pem -out ${WORK}/ca.pem -days 2
    -subj "/CN=BrisACodec throw-away test signer" -addext extendedKeyUsage=codeSigning)
run(${OPENSSL} rand -hex -out ${WORK}/password 16)
run(${OPENSSL} pkcs12 -export -out ${WORK}/test.pfx -inkey ${WORK}/key.pem -in ${WORK}/ca.pem
    -passout file:${WORK}/password)
file(STRINGS ${WORK}/password password)

file(SHA256 "${MODULE}" unsignedBefore)
run(${CMAKE_COMMAND} -E env BRISA_SIGN_PFX=${WORK}/test.pfx BRISA_SIGN_PASSWORD_FILE=${WORK}/password
    --unset=BRISA_SIGN_PASSWORD --unset=BRISA_SIGN_TIMESTAMP_URL
    ${SOURCE_DIR}/tools/sign.sh ${MODULE} ${WORK}/BrisACodec.qca)
run(${CMAKE_COMMAND} -E env BRISA_SIGN_PFX=${WORK}/test.pfx BRISA_SIGN_PASSWORD=${password}
    --unset=BRISA_SIGN_PASSWORD_FILE --unset=BRISA_SIGN_TIMESTAMP_URL
    ${SOURCE_DIR}/tools/sign.sh ${MODULE} ${WORK}/BrisACodec-password-from-environment.qca)
file(SHA256 "${MODULE}" unsignedAfter)
if(NOT unsignedBefore STREQUAL unsignedAfter)
  message(FATAL_ERROR "signing changed the unsigned DLL ${MODULE}")
endif()

# The digest qca-inspect computes and the signature's status it reports.
# (Relative paths: the Windows build of qca-inspect takes a Unix one for an option.)
function(inspect file)
  file(RELATIVE_PATH file "${CMAKE_CURRENT_BINARY_DIR}" "${file}")
  run(${RUNNER} ${INSPECT} ${file} --hardening --json)
  string(JSON digest GET "${out}" hardening authenticode_sha256)
  string(JSON count LENGTH "${out}" hardening items)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON check GET "${out}" hardening items ${i} check)
    if(check STREQUAL "signature")
      string(JSON status GET "${out}" hardening items ${i} status)
      string(JSON detail GET "${out}" hardening items ${i} detail)
    endif()
  endforeach()
  set(digest "${digest}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
  set(detail "${detail}" PARENT_SCOPE)
endfunction()

inspect(${MODULE})
set(unsignedDigest "${digest}")
if(NOT status STREQUAL "missing" OR NOT detail STREQUAL "unsigned")
  message(FATAL_ERROR "qca-inspect on the unsigned DLL: signature ${status}, ${detail}")
endif()

foreach(signed BrisACodec.qca BrisACodec-password-from-environment.qca)
  run(${OSSLSIGNCODE} verify -CAfile ${WORK}/ca.pem -in ${WORK}/${signed})
  if(NOT out MATCHES "Signature verification: ok")
    message(FATAL_ERROR "osslsigncode does not verify ${signed}:\n${out}")
  endif()
  if(NOT out MATCHES "Timestamp is not available")
    message(FATAL_ERROR "${signed} has a time stamp none was asked for:\n${out}")
  endif()
  string(REGEX MATCH "Current message digest *: ([0-9A-F]+)" _ "${out}")
  string(TOLOWER "${CMAKE_MATCH_1}" signedInSignature)
  string(REGEX MATCH "Calculated message digest *: ([0-9A-F]+)" _ "${out}")
  string(TOLOWER "${CMAKE_MATCH_1}" calculated)
  inspect(${WORK}/${signed})
  if(NOT signedInSignature OR NOT signedInSignature STREQUAL calculated OR NOT digest STREQUAL calculated)
    message(FATAL_ERROR "${signed}: digest in the signature ${signedInSignature}, osslsigncode computes "
                        "${calculated}, qca-inspect ${digest}")
  endif()
  if(NOT digest STREQUAL unsignedDigest)
    message(FATAL_ERROR "${signed}: Authenticode digest ${digest}, the unsigned DLL's ${unsignedDigest}")
  endif()
  if(NOT status STREQUAL "pass")
    message(FATAL_ERROR "qca-inspect on ${signed}: signature ${status}, ${detail}")
  endif()
endforeach()

# A signed DLL changed afterwards, one byte of its code: neither
# osslsigncode nor qca-inspect may take the signature for the file's.
set(changed ${WORK}/BrisACodec-changed-after-signing.qca)
file(COPY_FILE ${WORK}/BrisACodec.qca ${changed})
file(WRITE ${WORK}/byte "x")
file(READ ${changed} before OFFSET 1100 LIMIT 1 HEX)
run(dd if=${WORK}/byte of=${changed} bs=1 count=1 seek=1100 conv=notrunc status=none)
file(READ ${changed} after OFFSET 1100 LIMIT 1 HEX)
if(before STREQUAL after)
  message(FATAL_ERROR "byte 1100 of the DLL is already 'x': pick another")
endif()
execute_process(COMMAND ${OSSLSIGNCODE} verify -CAfile ${WORK}/ca.pem -in ${changed} OUTPUT_VARIABLE out
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "osslsigncode verifies a DLL changed after signing:\n${out}")
endif()
inspect(${changed})
if(NOT status STREQUAL "missing" OR NOT detail MATCHES "does not match" OR digest STREQUAL unsignedDigest)
  message(FATAL_ERROR "qca-inspect on a DLL changed after signing: ${status}, ${detail}, digest ${digest}")
endif()
message(STATUS "signed twice, verified by osslsigncode; Authenticode digest of signed and unsigned: ${unsignedDigest}; "
               "a changed byte found by both")

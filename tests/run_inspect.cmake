# Runs the real qca-inspect (under the emulator, for the Windows leg) and
# checks its exit code, and its output against a golden file or a pattern.
# Wine writes CRLF line ends; they are compared as LF.
execute_process(COMMAND ${RUNNER} ${PROGRAM} ${ARGS}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT code EQUAL EXPECTED_EXIT)
  message(FATAL_ERROR "exit ${code}, expected ${EXPECTED_EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED GOLDEN)
  # The Windows variant, where there is one; the year of the copyright is
  # the build's.
  if(WINDOWS AND EXISTS ${GOLDEN}.windows)
    set(GOLDEN ${GOLDEN}.windows)
  endif()
  file(READ ${GOLDEN} expected)
  string(REPLACE "<module>" "BrisACodec.qca" expected "${expected}")
  string(REPLACE "<year>" "${YEAR}" expected "${expected}")
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "output differs from ${GOLDEN}:\n${out}")
  endif()
endif()
if(DEFINED MATCH AND NOT "${out}${err}" MATCHES "${MATCH}")
  message(FATAL_ERROR "no \"${MATCH}\" in:\n${out}${err}")
endif()

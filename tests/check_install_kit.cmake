# The install check the package's INSTALL.txt gives, from the package's own
# files: the install tree put under WORK as the zip holds it, then its
# tools/qca-inspect.exe run (under the emulator) on its plug-in folder in
# German, whose Strings line must say that the string file served every
# name. The tool must import nothing but system DLLs, so that it runs on a
# bare Windows.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${WORK}" RESULT_VARIABLE failed
                OUTPUT_QUIET ERROR_VARIABLE err)
if(failed)
  message(FATAL_ERROR "cmake --install failed:\n${err}")
endif()
set(tool "${WORK}/tools/qca-inspect.exe")
foreach(file "${tool}" "${WORK}/plug-in/BrisACodec.qca" "${WORK}/INSTALL.txt")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the package holds no ${file}")
  endif()
endforeach()
file(READ "${WORK}/INSTALL.txt" install_text)
if(NOT install_text MATCHES "tools\\\\qca-inspect.exe PLUGIN-FOLDER\\\\BrisACodec.qca --folder PLUGIN-FOLDER")
  message(FATAL_ERROR "INSTALL.txt does not name tools\\qca-inspect.exe:\n${install_text}")
endif()

execute_process(COMMAND ${READOBJ} --coff-imports "${tool}" OUTPUT_VARIABLE imports RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "llvm-readobj cannot read ${tool}")
endif()
string(REGEX MATCHALL "Name: [^\n]*\\.dll" dlls "${imports}")
foreach(dll ${dlls})
  string(REPLACE "Name: " "" dll "${dll}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt|bcrypt|advapi32|user32|ntdll)\\.dll$")
    message(FATAL_ERROR "the packaged tool imports ${dll}, which a bare Windows does not have")
  endif()
endforeach()

execute_process(COMMAND ${RUNNER} "${tool}" "${WORK}/plug-in/BrisACodec.qca" --folder "${WORK}/plug-in" --language german
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT code EQUAL 0 OR NOT out MATCHES "\nStrings        [^\n]*BrisACodec.german \\(47 of 47 names\\)\n")
  message(FATAL_ERROR "the packaged tool's install check: exit ${code}\n${out}\n${err}")
endif()

# A crash inside the DLL, as a user's host meets it, resolved by a Windows
# debugger from the PDB beside the DLL: winedbg, which Wine starts for a
# crash that nothing handles, names the module's function and its file and
# line in the backtrace, and says it read the PDB. The file is the source's
# path as the build maps it, naming no build folder.
#
# -DRUNNER -DPROGRAM -DMODULE
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${RUNNER} ${PROGRAM} ${MODULE} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                TIMEOUT 120)
set(all "${out}${err}")
string(REPLACE "\r\n" "\n" all "${all}")
set(failures "")
if(NOT all MATCHES "Unhandled exception: page fault")
  string(APPEND failures "no crash reported\n")
endif()
if(NOT all MATCHES "\n=>0 0x[0-9a-f]+ QGetCodecIterator\\+0x[0-9a-f]+[^\n]*\\[[A-Z]:\\\\src\\\\BrisACodec\\\\module\\\\entry\\.cpp:[1-9][0-9]*\\] in brisacodec\\.qca")
  string(APPEND failures "the backtrace's first frame is not QGetCodecIterator in module/entry.cpp with its line\n")
endif()
if(NOT all MATCHES "\nPE\t[0-9a-f]+-[0-9a-f]+\tPDB +brisacodec\\.qca\n")
  string(APPEND failures "winedbg did not read the module's PDB\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}--- what the crash printed:\n${all}")
endif()
message(STATUS "winedbg resolved the crash in the module from its PDB")

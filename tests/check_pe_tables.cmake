# Reads the Windows module's export and import tables with objdump: the only
# export is QGetCodecIterator at ordinal 1, the only imports KERNEL32.dll and
# msvcrt.dll.
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
list(TRANSFORM dlls REPLACE "DLL Name: " "")
list(TRANSFORM dlls TOLOWER)
list(SORT dlls)
if(NOT dlls STREQUAL "kernel32.dll;msvcrt.dll")
  message(FATAL_ERROR "imports: ${dlls}")
endif()

# The export address table: one entry, at ordinal base 1, entry 0.
string(REGEX MATCH "Export Address Table -- Ordinal Base ([0-9]+)\n((\t\\[[^\n]*\n)*)" table "${dump}")
set(base "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\\[[ 0-9]+\\] \\+base" entries "${CMAKE_MATCH_2}")
list(LENGTH entries count)
# The name table: one name.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n((\t\\[[^\n]*\n)*)" names "${dump}")
string(STRIP "${CMAKE_MATCH_1}" names)
if(NOT base EQUAL 1 OR NOT count EQUAL 1 OR NOT names MATCHES "^\\[ +0\\] QGetCodecIterator$")
  message(FATAL_ERROR "exports: base ${base}, ${count} entries, names ${names}")
endif()
message(STATUS "objdump agrees: imports ${dlls}; export ${names} at ordinal ${base}")

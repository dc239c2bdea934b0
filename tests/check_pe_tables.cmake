# Reads the Windows module's tables with objdump: the only export is
# QGetCodecIterator at ordinal 1, the only imports come from KERNEL32.dll, there
# is no TLS directory and, where the symbols are still there, no static
# constructor (the DLL has no runtime that would run one).
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
list(TRANSFORM dlls REPLACE "DLL Name: " "")
list(TRANSFORM dlls TOLOWER)
list(SORT dlls)
if(NOT dlls STREQUAL "kernel32.dll")
  message(FATAL_ERROR "imports: ${dlls}")
endif()
if(NOT dump MATCHES "Entry 9 00000000 00000000")
  message(FATAL_ERROR "the module has a TLS directory")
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
# The linker frames the constructor list with -1 and 0: 8 bytes when empty.
# The symbols are in the debug file, when the build kept one.
set(symbolFile "${MODULE}")
if(EXISTS "${MODULE}.debug")
  set(symbolFile "${MODULE}.debug")
endif()
execute_process(COMMAND ${NM} ${symbolFile} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(rc EQUAL 0 AND symbols MATCHES "([0-9a-f]+) T ___CTOR_LIST__" )
  set(ctors "${CMAKE_MATCH_1}")
  string(REGEX MATCH "([0-9a-f]+) T ___DTOR_LIST__" _ "${symbols}")
  math(EXPR listBytes "0x${CMAKE_MATCH_1} - 0x${ctors}")
  if(NOT listBytes EQUAL 8)
    message(FATAL_ERROR "the module has static constructors: ${listBytes} bytes of constructor list")
  endif()
else()
  message(STATUS "no symbols in ${symbolFile}: static constructors not checked")
endif()
message(STATUS "objdump agrees: imports ${dlls}; export ${names} at ordinal ${base}")

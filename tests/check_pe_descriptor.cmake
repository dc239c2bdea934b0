# A second reader of the Windows module's descriptor: llvm-readobj must find
# the resource DSCR 16010 in language 1033 with exactly the expected bytes.
execute_process(COMMAND ${READOBJ} --coff-resources ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "llvm-readobj failed on ${MODULE}")
endif()

# Only the DSCR type's part of the dump, up to the next type.
string(FIND "${dump}" "Type: DSCR [" start)
if(start EQUAL -1)
  message(FATAL_ERROR "no DSCR resource:\n${dump}")
endif()
string(SUBSTRING "${dump}" ${start} -1 dump)
string(FIND "${dump}" "\n  Type: " end)
string(SUBSTRING "${dump}" 0 ${end} dump)
string(REGEX MATCH "Name: \\(ID 16010\\) \\[.*Language: \\(ID 1033\\) \\[.*DataSize: ([0-9]+).*Data \\(\n([^)]*)\\)" entry "${dump}")
if(NOT entry)
  message(FATAL_ERROR "no DSCR 16010 resource in language 1033:\n${dump}")
endif()
set(size ${CMAKE_MATCH_1})
# "0000: 01000000 00000800 ...  |text|" lines: keep the hex columns.
string(REGEX REPLACE "\\|[^\n]*" "" hex "${CMAKE_MATCH_2}")
string(REGEX REPLACE "[0-9A-F]+: " "" hex "${hex}")
string(REGEX REPLACE "[ \n]" "" hex "${hex}")
string(TOLOWER "${hex}" hex)

file(STRINGS ${EXPECTED} lines)
set(expected "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(REGEX REPLACE "[ \t]" "" line "${line}")
  string(APPEND expected "${line}")
endforeach()
string(TOLOWER "${expected}" expected)

if(NOT size EQUAL 254 OR NOT hex STREQUAL expected)
  message(FATAL_ERROR "llvm-readobj disagrees: size ${size}\n read ${hex}\n want ${expected}")
endif()
message(STATUS "llvm-readobj agrees: DSCR 16010/1033, ${size} bytes")

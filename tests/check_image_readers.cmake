# The DLL as the readers its users have read it, and the same: llvm-objdump
# -p (which stopped on a load configuration without the SafeSEH fields),
# llvm-readobj, pefile (tests/pe_fields.py) and the project's own reader
# (qca-inspect --hardening --json). Each field that a reader prints must be
# the one pefile reads: the header's time stamp, the image's size, the DLL
# characteristics, the load configuration's size, the stack cookie's address,
# the SafeSEH table, Control Flow Guard's count and flags, the PDB's GUID,
# age and name.
#
# -DOBJDUMP -DREADOBJ -DPYTHON -DPE_FIELDS -DRUNNER -DINSPECT -DMODULE
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  set(out "${out}" PARENT_SCOPE)
endfunction()

# pefile's fields, the reference.
run(${PYTHON} ${PE_FIELDS} ${MODULE})
string(REGEX MATCHALL "[a-z_]+=[^\n]*" lines "${out}")
set(fields "")
foreach(line ${lines})
  string(REGEX MATCH "^([a-z_]+)=(.*)$" _ "${line}")
  set(pefile_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  list(APPEND fields ${CMAKE_MATCH_1})
endforeach()

set(failures "")
# expect(READER FIELD VALUE): VALUE as READER printed it, in hex digits
# without 0x (any case, any leading zeros) or as text.
function(expect reader field value)
  set(want "${pefile_${field}}")
  if(value MATCHES "^(0x)?[0-9A-Fa-f]+$" AND want MATCHES "^[0-9A-F]+$")
    string(REGEX REPLACE "^0x" "" value "${value}")
    math(EXPR value "0x${value}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR want "0x${want}" OUTPUT_FORMAT HEXADECIMAL)
  endif()
  if(NOT "${value}" STREQUAL "${want}")
    set(failures "${failures}${reader}: ${field} is ${value}, pefile reads ${want}\n" PARENT_SCOPE)
  endif()
endfunction()
function(decimal_to_hex variable)
  math(EXPR hex "${${variable}}" OUTPUT_FORMAT HEXADECIMAL)
  set(${variable} ${hex} PARENT_SCOPE)
endfunction()

# llvm-objdump -p: it must read the file at all, and its load configuration.
run(${OBJDUMP} -p ${MODULE})
set(dump "${out}")
string(REGEX MATCH "SizeOfImage +([0-9a-f]+)" _ "${dump}")
expect(llvm-objdump size_of_image "${CMAKE_MATCH_1}")
string(REGEX MATCH "DllCharacteristics +([0-9a-f]+)" _ "${dump}")
expect(llvm-objdump dll_characteristics "${CMAKE_MATCH_1}")
string(REGEX MATCH "Entry a [0-9a-f]+ ([0-9a-f]+) Load Configuration Directory" _ "${dump}")
expect(llvm-objdump load_config_size "${CMAKE_MATCH_1}")
string(REGEX MATCH "Security Cookie: ([0-9]+)" _ "${dump}")
set(cookie ${CMAKE_MATCH_1})
decimal_to_hex(cookie)
expect(llvm-objdump security_cookie "${cookie}")
string(REGEX MATCH "SEH Count: ([0-9]+)" _ "${dump}")
set(count ${CMAKE_MATCH_1})
decimal_to_hex(count)
expect(llvm-objdump se_handler_count "${count}")
string(REGEX MATCH "SEH Table:(( 0x[0-9a-f]+)*)\n" _ "${dump}")
string(STRIP "${CMAKE_MATCH_1}" handlers)
string(REPLACE "0x" "" handlers "${handlers}")
string(REPLACE " " "," handlers "${handlers}")
string(TOUPPER "${handlers}" handlers)
expect(llvm-objdump se_handlers "${handlers}")

# llvm-readobj: the header, the load configuration and the debug directory.
run(${READOBJ} --file-headers --coff-load-config --coff-debug-directory ${MODULE})
set(dump "${out}")
foreach(pair "time_date_stamp;TimeDateStamp: [^\n]*\\(0x([0-9A-F]+)\\)" "dll_characteristics;Characteristics \\[ \\(0x([0-9A-F]+)\\)\n *IMAGE_DLL_"
        "load_config_size;LoadConfig \\[\n *Size: 0x([0-9A-F]+)" "security_cookie;SecurityCookie: 0x([0-9A-F]+)"
        "guard_cf_function_count;GuardCFFunctionCount: ([0-9]+)" "guard_flags;GuardFlags \\[ \\(0x([0-9A-F]+)\\)"
        "se_handler_count;SEHandlerCount: ([0-9]+)" "pdb_guid;PDBGUID: {([0-9A-F-]+)}" "pdb_age;PDBAge: ([0-9]+)"
        "pdb_name;PDBFileName: ([^\n]+)" "size_of_image;SizeOfImage: ([0-9]+)")
  list(GET pair 0 field)
  list(GET pair 1 pattern)
  string(REGEX MATCH "${pattern}" _ "${dump}")
  set(value "${CMAKE_MATCH_1}")
  if(field MATCHES "count|age|size_of_image" AND value MATCHES "^[0-9]+$")
    decimal_to_hex(value)
  endif()
  expect(llvm-readobj ${field} "${value}")
endforeach()
string(REGEX MATCH "SEHTable \\[\n(( *0x[0-9A-F]+\n)*)" _ "${dump}")
string(REGEX REPLACE "[ \n]*0x([0-9A-F]+)" ",\\1" handlers "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^,|\n" "" handlers "${handlers}")
expect(llvm-readobj se_handlers "${handlers}")

# The project's reader, as qca-inspect reports it.
run(${RUNNER} ${INSPECT} ${MODULE} --hardening --json)
string(JSON items GET "${out}" hardening items)
string(JSON length LENGTH "${items}")
math(EXPR last "${length} - 1")
set(ours "")
foreach(i RANGE ${last})
  string(JSON check GET "${items}" ${i} check)
  string(JSON detail GET "${items}" ${i} detail)
  string(APPEND ours "${check}: ${detail}\n")
endforeach()
math(EXPR handlerCount "0x${pefile_se_handler_count}")
math(EXPR targetCount "0x${pefile_guard_cf_function_count}")
if(NOT ours MATCHES "safeseh: [^\n]*${handlerCount} handlers")
  string(APPEND failures "qca-inspect: the SafeSEH table does not list ${handlerCount} handlers:\n${ours}")
endif()
if(NOT ours MATCHES "cfg: [^\n]*${targetCount} ")
  string(APPEND failures "qca-inspect: Control Flow Guard does not list ${targetCount} targets:\n${ours}")
endif()
if(NOT ours MATCHES "{${pefile_pdb_guid}}")
  string(APPEND failures "qca-inspect: the PDB's GUID is not {${pefile_pdb_guid}}:\n${ours}")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "llvm-objdump, llvm-readobj, pefile and qca-inspect agree on ${MODULE}")

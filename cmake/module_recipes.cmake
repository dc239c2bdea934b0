# How a module file is made, for the product and for every module the tests
# and tools build like it. Included by the top-level CMakeLists.txt before any
# module target.

# The runtime-free DLL (docs/windows-dll.md): no C or C++ runtime linked in,
# DllMain itself the entry point. A host process loads and unloads a module
# again and again, and a runtime's start-up costs time and keeps a TLS index
# and heap blocks each time. The options are also given to the hand-built
# Windows module of the native tests (tests/CMakeLists.txt).
set(BRISA_RUNTIME_FREE_LINK_OPTIONS -nostdlib -Wl,--entry,_DllMain@12)
# The module's code needs no exception tables: host exceptions pass through
# the frames of base/host_exception.h.
set(BRISA_FREESTANDING_OPTIONS -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables)
# What the DLL needs of a C library; built so that GCC does not turn its loops
# back into calls of the functions it defines.
set(BRISA_FREESTANDING_SOURCE ${PROJECT_SOURCE_DIR}/module/freestanding.cpp)
set(BRISA_FREESTANDING_SOURCE_OPTIONS -fno-tree-loop-distribute-patterns)

# brisa_runtime_free_dll(<target> [STRIPPED] [KERNEL32] [FREESTANDING])
#   STRIPPED      no symbols in the file (-s)
#   KERNEL32      imports from KERNEL32 (a module of the entry point alone
#                 imports nothing)
#   FREESTANDING  the target's code built as the module's, and
#                 module/freestanding.cpp linked in
function(brisa_runtime_free_dll target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRIPPED;KERNEL32;FREESTANDING" "" "")
  if(arg_FREESTANDING)
    target_sources(${target} PRIVATE ${BRISA_FREESTANDING_SOURCE})
    set_source_files_properties(${BRISA_FREESTANDING_SOURCE} TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS ${BRISA_FREESTANDING_SOURCE_OPTIONS})
    target_compile_options(${target} PRIVATE ${BRISA_FREESTANDING_OPTIONS})
  endif()
  set(options ${BRISA_RUNTIME_FREE_LINK_OPTIONS})
  if(arg_STRIPPED)
    list(APPEND options -s)
  endif()
  target_link_options(${target} PRIVATE ${options})
  if(arg_KERNEL32)
    target_link_libraries(${target} PRIVATE kernel32)
  endif()
endfunction()

# The descriptor's size, from the header that lays it out.
file(STRINGS ${PROJECT_SOURCE_DIR}/interfaces/descriptor_layout.h size_line REGEX "kSize = [0-9]+")
string(REGEX MATCH "kSize = ([0-9]+)" size_line "${size_line}")
set(BRISA_DESCRIPTOR_SIZE ${CMAKE_MATCH_1})
if(NOT BRISA_DESCRIPTOR_SIZE)
  message(FATAL_ERROR "no kSize read from interfaces/descriptor_layout.h")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/interfaces/descriptor_layout.h)

# brisa_descriptor_resource_script(<folder>)
# The Windows resource script of a module, <folder>/resources.rc, with the
# descriptor it names, <folder>/descriptor.bin: the bytes of the section .dscr
# of module/descriptor.cpp's object (brisa_descriptor). Sets
# BRISA_DESCRIPTOR_BIN and BRISA_RESOURCE_SCRIPT in the caller's scope.
function(brisa_descriptor_resource_script folder)
  set(BRISA_DESCRIPTOR_BIN ${folder}/descriptor.bin)
  add_custom_command(
    OUTPUT ${BRISA_DESCRIPTOR_BIN}
    COMMAND ${CMAKE_OBJCOPY} -O binary --only-section=.dscr $<TARGET_OBJECTS:brisa_descriptor>
            ${BRISA_DESCRIPTOR_BIN}.section
    # COFF pads the section to 4 bytes; the resource is the descriptor's size.
    COMMAND head -c ${BRISA_DESCRIPTOR_SIZE} ${BRISA_DESCRIPTOR_BIN}.section > ${BRISA_DESCRIPTOR_BIN}
    DEPENDS brisa_descriptor $<TARGET_OBJECTS:brisa_descriptor>
    COMMENT "Extracting the descriptor for the resource script")
  configure_file(${PROJECT_SOURCE_DIR}/module/resources.rc.in ${folder}/resources.rc @ONLY)
  set(BRISA_DESCRIPTOR_BIN ${BRISA_DESCRIPTOR_BIN} PARENT_SCOPE)
  set(BRISA_RESOURCE_SCRIPT ${folder}/resources.rc PARENT_SCOPE)
endfunction()

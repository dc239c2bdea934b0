# The Windows DLLs' hardening beyond what the compiler and the linker do by
# themselves (docs/windows-dll.md): stack cookies with a load configuration
# the loader reads, a read-only .rsrc, the checksum.
#
# pe-finish (binimage/pe_finish.cpp) is a tool for the machine that builds,
# compiled with its own C++ compiler even in the cross build: for a DLL that
# GNU ld links (the test modules) it sets data directory 10 to the module's
# _load_config_used, which ld leaves empty; for every DLL it makes .rsrc
# read-only and writes the checksum again, as the last step that writes it.
# It also writes the release's symbol store (cmake/package-finish.cmake).
find_program(BRISA_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
set(BRISA_PE_FINISH ${CMAKE_BINARY_DIR}/host/pe-finish)
set(pe_finish_sources ${PROJECT_SOURCE_DIR}/binimage/pe_finish.cpp ${PROJECT_SOURCE_DIR}/binimage/hardening_scan.cpp
                      ${PROJECT_SOURCE_DIR}/binimage/binimage.cpp ${PROJECT_SOURCE_DIR}/binimage/pdb.cpp)
add_custom_command(
  OUTPUT ${BRISA_PE_FINISH}
  COMMAND ${BRISA_HOST_CXX} -std=c++17 -O2 -I${PROJECT_SOURCE_DIR} -o ${BRISA_PE_FINISH} ${pe_finish_sources}
  DEPENDS ${pe_finish_sources} ${PROJECT_SOURCE_DIR}/binimage/binimage.h ${PROJECT_SOURCE_DIR}/binimage/hardening_scan.h
          ${PROJECT_SOURCE_DIR}/binimage/reader.h ${PROJECT_SOURCE_DIR}/binimage/pdb.h
  COMMENT "Building pe-finish for the build machine"
  VERBATIM)
add_custom_target(pe_finish DEPENDS ${BRISA_PE_FINISH})

# The module's code and the test modules built like it: cookies in every
# function that needs one, the guard and the failure routine of
# module/stack_cookie.cpp, and the load configuration set after the link.
# SYMBOLS names the file that still has the DLL's COFF symbols when
# pe-finish runs: the DLL itself unless it was stripped.
set(BRISA_STACK_PROTECTOR -fstack-protector-strong)
set(BRISA_STACK_COOKIE_SOURCE ${PROJECT_SOURCE_DIR}/module/stack_cookie.cpp)
function(brisa_harden_dll target symbols)
  target_sources(${target} PRIVATE ${BRISA_STACK_COOKIE_SOURCE})
  target_compile_options(${target} PRIVATE ${BRISA_STACK_PROTECTOR})
  # The guard's own file checks no cookie.
  set_source_files_properties(${BRISA_STACK_COOKIE_SOURCE} TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_OPTIONS -fno-stack-protector)
  add_dependencies(${target} pe_finish)
  # A new pe-finish links the DLL again, so that its step runs again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${BRISA_PE_FINISH})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${BRISA_PE_FINISH} $<TARGET_FILE:${target}> ${symbols}
    COMMENT "pe-finish: the load configuration and a read-only .rsrc of $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()

# The shipped DLL's compiler and linker: clang and lld of LLVM 19, for
# i686-w64-mingw32 with mingw-w64's headers and import libraries
# (docs/windows-dll.md says why). GNU ld writes no SafeSEH table, GCC has no
# Control Flow Guard, and neither writes a PDB; the rest of the Windows leg
# (the development host, the tests, the tools, the GCC builds of the DLL the
# sweeps also run) stays with the mingw-w64 GCC of the toolchain file.
# Included by the top-level CMakeLists.txt on the Windows leg.
find_program(BRISA_CLANG_CXX NAMES clang++-19 REQUIRED)
find_program(BRISA_LLVM_DLLTOOL NAMES llvm-dlltool-19 REQUIRED)

# brisa_clang_dll(<name> SOURCES <file>... DEF <file> IMPORTS <file> RESOURCE <file>)
# Builds ${BRISA_OUTPUT_DIR}/<name>.qca and <name>.pdb beside it; the target
# <name> stands for both. The sources are the module's code (C++ and the
# assembly of module/safe_handlers.s), the resource a compiled .res, IMPORTS
# the .def file of the functions it imports from KERNEL32.
#
#   -gcodeview            CodeView debug information, which lld writes into
#                         the PDB that the debug directory names (GUID and
#                         age) by its file name alone (/pdbaltpath)
#   -mguard=cf            every indirect call checked; lld lists the valid
#                         call targets (every address-taken function, the
#                         exports, the entry point) and sets GUARD_CF
#   -fno-auto-import      the module imports no data: each global it names is
#                         its own and reached directly, not through a pointer
#                         the loader might fill (mingw-w64's auto-import)
#   -safeseh              the table of the handlers from the objects' .sxdata
#   -s                    no DWARF and no COFF symbols in the DLL: the
#                         compiler's call frames for a debugger (.debug_frame)
#                         stay out, the PDB has all of it
#   SOURCE_DATE_EPOCH     lld's time stamps in place of the clock; the PDB's
#                         GUID is a hash of the output: the same bytes from
#                         every build of one commit
# No folder of the building machine stands in the DLL or the PDB: source and
# build folders are mapped as in the release's other builds
# (cmake/reproducible.cmake), the compiler names its objects relative to the
# build folder (-fdebug-compilation-dir=.) and the link names every input
# relative to its own, which /pdbsourcepath roots at the mapped build folder;
# the compiler's command lines stay out of the PDB.
function(brisa_clang_dll name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF;IMPORTS;RESOURCE" "SOURCES")
  set(objects_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_objects)
  list(TRANSFORM BRISA_PATH_MAPS PREPEND -ffile-prefix-map= OUTPUT_VARIABLE path_maps)
  set(optimisation $<IF:$<CONFIG:Release>,${BRISA_MODULE_RELEASE_OPTIMIZATION},$<IF:$<CONFIG:Debug>,-O0,-O2>>)
  set(common --target=i686-w64-mingw32 -std=c++17 -Wall -Wextra -Wpedantic ${optimisation}
             $<$<NOT:$<CONFIG:Debug>>:-DNDEBUG> -g -gcodeview -gno-codeview-command-line -fdebug-compilation-dir=.
             ${path_maps}
             -fvisibility=hidden -fvisibility-inlines-hidden -fno-auto-import ${BRISA_FREESTANDING_OPTIONS} -mguard=cf
             -DBRISA_LLD_TABLES -I${PROJECT_SOURCE_DIR})
  set(objects "")  # relative to the link's folder, as the PDB names them
  set(object_files "")
  foreach(source ${arg_SOURCES})
    get_filename_component(stem ${source} NAME_WE)
    set(object ${objects_dir}/${stem}.obj)
    file(RELATIVE_PATH object_in_folder ${CMAKE_CURRENT_BINARY_DIR} ${object})
    set(extra ${BRISA_STACK_PROTECTOR})
    if(source STREQUAL BRISA_STACK_COOKIE_SOURCE)
      set(extra -fno-stack-protector)  # the guard's own file checks no cookie
    elseif(source STREQUAL BRISA_FREESTANDING_SOURCE)
      list(APPEND extra -fno-builtin)  # its loops stay loops, not calls of themselves
    endif()
    if(source MATCHES "\\.s$")
      # Assembly: no preprocessor, no headers, nothing of the compiler's.
      add_custom_command(
        OUTPUT ${object}
        COMMAND ${BRISA_CLANG_CXX} --target=i686-w64-mingw32 -c ${source} -o ${object}
        DEPENDS ${source}
        COMMENT "Assembling ${stem} for ${name}.qca with clang"
        VERBATIM)
    else()
      add_custom_command(
        OUTPUT ${object}
        COMMAND ${BRISA_CLANG_CXX} ${common} ${extra} -MD -MF ${object}.d -c ${source} -o ${object_in_folder}
        DEPENDS ${source}
        DEPFILE ${object}.d
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        COMMENT "Compiling ${stem} for ${name}.qca with clang"
        COMMAND_EXPAND_LISTS VERBATIM)
    endif()
    file(RELATIVE_PATH relative ${BRISA_OUTPUT_DIR} ${object})
    list(APPEND objects ${relative})
    list(APPEND object_files ${object})
  endforeach()

  set(imports ${objects_dir}/libkernel32.a)
  add_custom_command(
    OUTPUT ${imports}
    COMMAND ${BRISA_LLVM_DLLTOOL} -m i386 -k -d ${arg_IMPORTS} -l ${imports}
    DEPENDS ${arg_IMPORTS}
    COMMENT "Making the import library of ${name}.qca"
    VERBATIM)
  file(RELATIVE_PATH imports_relative ${BRISA_OUTPUT_DIR} ${imports})
  file(RELATIVE_PATH resource_relative ${BRISA_OUTPUT_DIR} ${arg_RESOURCE})
  file(RELATIVE_PATH def_relative ${BRISA_OUTPUT_DIR} ${arg_DEF})
  # The link's folder as the PDB names it, mapped as the compiler maps it.
  file(RELATIVE_PATH output_in_build ${PROJECT_BINARY_DIR} ${BRISA_OUTPUT_DIR})

  set(dll ${BRISA_OUTPUT_DIR}/${name}.qca)
  set(pdb ${BRISA_OUTPUT_DIR}/${name}.pdb)
  add_custom_command(
    OUTPUT ${dll} ${pdb}
    COMMAND ${BRISA_WITH_BUILD_TIME} ${BRISA_CLANG_CXX} --target=i686-w64-mingw32 -fuse-ld=lld
            ${BRISA_RUNTIME_FREE_LINK_OPTIONS} -shared -Wl,-s -Wl,--guard-cf -Wl,--Xlink=-safeseh -Wl,--pdb=${name}.pdb
            -Wl,--Xlink=-pdbaltpath:%_PDB% -Wl,--Xlink=-pdbsourcepath:${BRISA_SOURCE_PREFIX}/build/${output_in_build}
            -o ${name}.qca ${objects} ${resource_relative} ${def_relative} ${imports_relative}
    COMMAND ${BRISA_PE_FINISH} ${name}.qca
    DEPENDS ${object_files} ${imports} ${arg_RESOURCE} ${arg_DEF} ${BRISA_PE_FINISH}
    WORKING_DIRECTORY ${BRISA_OUTPUT_DIR}
    COMMENT "Linking ${name}.qca and ${name}.pdb with lld"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${dll} ${pdb})
  add_dependencies(${name} pe_finish)
endfunction()

# CPack's last step for the release, run by cpack while the package is still
# in its temporary folder (CPACK_PACKAGE_FILES); cpack then copies it to
# CPACK_OUTPUT_FILE_PREFIX.
#
# The zip is written again from the same staged files, so that two builds of
# one commit give the same bytes: the entries sorted by path (CPack takes them
# in the order the file system lists them) and every time in them the
# build's (the archive writer takes them from SOURCE_DATE_EPOCH). The owner
# ids in the entries stay those of the user who packs.
#
# Then the DLL's PDB goes beside the zip, never into the plug-in folder, with
# symbols/, a symbol store that a debugger or a symbol server can be pointed
# at (BrisACodec.qca/<time stamp><image size>/BrisACodec.qca and
# BrisACodec.pdb/<GUID><age>/BrisACodec.pdb); SHA256SUMS lists them all,
# and each file in the zip by its path there, so that `sha256sum -c` checks
# the zip unpacked beside it too.
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT entries)
foreach(package ${CPACK_PACKAGE_FILES})
  file(REMOVE "${package}")
  execute_process(COMMAND "${CPACK_BRISA_CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${CPACK_BRISA_SOURCE_DATE_EPOCH}
                          "${CPACK_BRISA_CMAKE_COMMAND}" -E tar cf "${package}" --format=zip -- ${entries}
                  WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot write ${package}")
  endif()
endforeach()

set(sums "")
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name "${package}" NAME)
  file(SHA256 "${package}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
foreach(entry ${entries})
  file(SHA256 "${CPACK_TOPLEVEL_DIRECTORY}/${entry}" hash)
  string(APPEND sums "${hash}  ${entry}\n")
endforeach()
file(MAKE_DIRECTORY "${CPACK_OUTPUT_FILE_PREFIX}")
file(COPY_FILE "${CPACK_BRISA_PDB}" "${CPACK_OUTPUT_FILE_PREFIX}/BrisACodec.pdb")
set(store "${CPACK_OUTPUT_FILE_PREFIX}/symbols")
file(REMOVE_RECURSE "${store}")
execute_process(COMMAND "${CPACK_BRISA_PE_FINISH}" --symbol-store "${store}" "${CPACK_BRISA_DLL}" "${CPACK_BRISA_PDB}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write the symbol store ${store}")
endif()
file(GLOB_RECURSE stored LIST_DIRECTORIES false RELATIVE "${CPACK_OUTPUT_FILE_PREFIX}" "${store}/*")
list(SORT stored)
foreach(file BrisACodec.pdb ${stored})
  file(SHA256 "${CPACK_OUTPUT_FILE_PREFIX}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE "${CPACK_OUTPUT_FILE_PREFIX}/SHA256SUMS" "${sums}")

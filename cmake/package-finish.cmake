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
# Then the DLL's debug file goes beside the zip, never into the plug-in
# folder, and SHA256SUMS lists both.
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
file(MAKE_DIRECTORY "${CPACK_OUTPUT_FILE_PREFIX}")
file(COPY_FILE "${CPACK_BRISA_DEBUG_FILE}" "${CPACK_OUTPUT_FILE_PREFIX}/BrisACodec.qca.debug")
file(SHA256 "${CPACK_BRISA_DEBUG_FILE}" hash)
string(APPEND sums "${hash}  BrisACodec.qca.debug\n")
file(WRITE "${CPACK_OUTPUT_FILE_PREFIX}/SHA256SUMS" "${sums}")

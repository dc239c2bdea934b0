# The release a host user installs: the DLL and its string files side by side
# in one folder, plug-in/, with a short install text beside the folder and
# the inspection tool that checks an install in tools/.
# `cmake --install` puts them under a prefix; CPack makes
# BrisACodec-<version>-win32.zip of the same, and beside the zip the DLL's
# PDB, a symbol store with the DLL and the PDB, and SHA256SUMS
# (cmake/package-finish.cmake). The module and its
# string files must be built first: installing builds nothing.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(BRISA_PLUGIN_FOLDER plug-in)
install(FILES ${BRISA_OUTPUT_DIR}/BrisACodec.qca DESTINATION ${BRISA_PLUGIN_FOLDER})
foreach(language ${BRISA_LANGUAGES})
  install(FILES ${BRISA_OUTPUT_DIR}/BrisACodec.${language} DESTINATION ${BRISA_PLUGIN_FOLDER})
endforeach()
# The inspection tool in a folder of its own, so that the plug-in's folder
# holds only what is copied into the host's.
install(PROGRAMS ${BRISA_PACKAGED_INSPECT} DESTINATION tools)
configure_file(cmake/INSTALL.txt.in ${CMAKE_BINARY_DIR}/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/INSTALL.txt DESTINATION .)

if(WIN32)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME linux-x86_64)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME BrisACodec)
set(CPACK_PACKAGE_VENDOR "BrisACodec project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/release)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_BRISA_DLL ${BRISA_OUTPUT_DIR}/BrisACodec.qca)
set(CPACK_BRISA_PDB ${BRISA_OUTPUT_DIR}/BrisACodec.pdb)
set(CPACK_BRISA_PE_FINISH ${BRISA_PE_FINISH})
set(CPACK_BRISA_SOURCE_DATE_EPOCH ${BRISA_SOURCE_DATE_EPOCH})
set(CPACK_BRISA_CMAKE_COMMAND ${CMAKE_COMMAND})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-finish.cmake)
include(CPack)

# What makes two builds of one commit the same bytes, wherever and whenever
# they run. Included before any target is made.
#
# The build's time: SOURCE_DATE_EPOCH when the caller sets it, else the time
# of the commit that is checked out, else (a source tree without git, such as
# an unpacked archive, which keeps its files' times) the time of this file.
# It is read when CMake configures: `cmake --preset` and the workflow and
# release commands always do.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(BRISA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(commit_time "")
  if(GIT_FOUND)
    # Only a checkout of this tree: an unpacked archive inside another
    # repository's folder does not take that repository's commit.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(top AND EXISTS "${top}")
      file(REAL_PATH "${top}" top)
    endif()
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(top STREQUAL source_dir)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET RESULT_VARIABLE git_failed)
      if(git_failed OR NOT commit_time MATCHES "^[0-9]+$")
        set(commit_time "")
      endif()
    endif()
  endif()
  if(commit_time)
    set(BRISA_SOURCE_DATE_EPOCH ${commit_time})
  else()
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt BRISA_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) takes the time from this variable of the environment.
set(ENV{SOURCE_DATE_EPOCH} ${BRISA_SOURCE_DATE_EPOCH})
string(TIMESTAMP BRISA_BUILD_YEAR "%Y" UTC)
string(TIMESTAMP build_time "%Y-%m-%d %H:%M:%S UTC" UTC)
message(STATUS "Build time (SOURCE_DATE_EPOCH): ${BRISA_SOURCE_DATE_EPOCH}, ${build_time}")

# The copyright line of the version resource.
set(BRISA_COPYRIGHT "Copyright (C) ${BRISA_BUILD_YEAR} BrisACodec project")

# binutils (the linker, objcopy, strip) write SOURCE_DATE_EPOCH into the PE
# header's and the export directory's time stamps in place of the clock; the
# module's link and the steps after it run with it set.
set(BRISA_WITH_BUILD_TIME ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${BRISA_SOURCE_DATE_EPOCH})

# The release builds name no folder of the machine that built them: the
# source and build folders in the debug information and in __FILE__ become
# fixed ones. Point a debugger at a checkout with
# `set substitute-path /src/BrisACodec <checkout>`. The later mapping wins for
# the build folder, which usually lies inside the source folder.
set(BRISA_SOURCE_PREFIX /src/BrisACodec)
set(BRISA_PATH_MAPS "${PROJECT_SOURCE_DIR}=${BRISA_SOURCE_PREFIX}" "${PROJECT_BINARY_DIR}=${BRISA_SOURCE_PREFIX}/build")
foreach(map ${BRISA_PATH_MAPS})
  set(release_code $<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>)
  add_compile_options($<${release_code}:-fdebug-prefix-map=${map}> $<${release_code}:-fmacro-prefix-map=${map}>)
endforeach()

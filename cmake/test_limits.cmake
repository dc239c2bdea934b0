# Every test has a time limit far under CI's 90 minutes, so that a hang fails
# that one test, by name, within minutes instead of eating the run. The
# default is BRISA_TEST_TIMEOUT seconds; a test that needs longer sets its own
# TIMEOUT where it is added. tests/check_time_limits.cmake holds every test
# to it.
set(BRISA_TEST_TIMEOUT 300)

# Gives the default limit to each test of the calling directory that has none.
function(brisa_default_time_limits)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${BRISA_TEST_TIMEOUT})
    endif()
  endforeach()
endfunction()

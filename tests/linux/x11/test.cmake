# These tests move the pointer of their display and read back what is on screen. With a display of
# its own (KESTRUNE_TEST_NETNS, the default) the program runs beside the others; on one display
# shared by all test programs nothing else may run beside it.
if(NOT KESTRUNE_TEST_NETNS)
  set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
endif()
# The bridge tests drive the host's handlers with the application's real clients.
if(TARGET kestrune_app)
  target_link_libraries(${test_target} PRIVATE kestrune_app)
endif()
# Xlib's headers define macros with everyday names (Success, None, Bool, Status) that would reach
# the files after them in a unity batch: these files compile one by one.
set_target_properties(${test_target} PROPERTIES UNITY_BUILD OFF)

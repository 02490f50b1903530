# These tests drive the pointer of their display and need their window on top. With a display of
# its own (KESTRUNE_TEST_NETNS, the default) the program runs beside the others; on one display
# shared by all test programs nothing else may run beside it.
if(NOT KESTRUNE_TEST_NETNS)
  set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
endif()

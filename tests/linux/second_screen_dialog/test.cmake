# The dialog lists and captures the windows of its display and moves its pointer. With a display of
# its own (KESTRUNE_TEST_NETNS, the default) the program runs beside the others; on one display
# shared by all test programs nothing else may run beside it.
if(NOT KESTRUNE_TEST_NETNS)
  set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
endif()
if(TARGET kestrune_app)
  target_link_libraries(${test_target} PRIVATE kestrune_app)
endif()
# Its main.cpp reads Xlib's headers, whose macros (Success, None, Bool) would reach the test file in
# a unity batch: the files compile one by one.
set_target_properties(${test_target} PROPERTIES UNITY_BUILD OFF)

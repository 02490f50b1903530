# The dialog lists and captures real windows of the shared test display and moves its pointer:
# nothing else may run beside it.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
if(TARGET kestrune_app)
  target_link_libraries(${test_target} PRIVATE kestrune_app)
endif()
# Its main.cpp reads Xlib's headers, whose macros (Success, None, Bool) would reach the test file in
# a unity batch: the files compile one by one.
set_target_properties(${test_target} PROPERTIES UNITY_BUILD OFF)

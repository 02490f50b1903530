# These tests move the one pointer of the shared test display and read back what is on screen:
# nothing else may run beside them.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
# The bridge tests drive the host's handlers with the application's real clients.
if(TARGET kestrune_app)
  target_link_libraries(${test_target} PRIVATE kestrune_app)
endif()
# Xlib's headers define macros with everyday names (Success, None, Bool, Status) that would reach
# the files after them in a unity batch: these files compile one by one.
set_target_properties(${test_target} PROPERTIES UNITY_BUILD OFF)

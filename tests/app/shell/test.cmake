# The toast layer's test clicks with the pointer of its display (XTest), so the display picks the
# window under the pointer as it does for a user.
if(NOT KESTRUNE_TEST_NETNS)
  set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
endif()
target_link_libraries(${test_target} PRIVATE PkgConfig::X11LIBS)
# Xlib's headers (for XTest) define macros (Success, None, Bool) that would reach the files after
# it in a unity batch: the test compiles on its own.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/snackbar_host_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

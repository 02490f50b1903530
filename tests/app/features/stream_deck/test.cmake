# The tab's tests drag with the pointer of their display (XTest). With a display of its own
# (KESTRUNE_TEST_NETNS, the default) the program runs beside the others; on one display shared by
# all test programs nothing else may run beside it.
if(NOT KESTRUNE_TEST_NETNS)
  set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
endif()
# A trigger from the tab reaches the host's own deck actions through its bridge.
target_link_libraries(${test_target} PRIVATE kestrune_runner PkgConfig::X11LIBS)
# The tab's test reads Xlib's headers (for XTest), whose macros (Success, None, Bool) would reach
# the files after it in a unity batch: it compiles on its own.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/stream_deck_tab_page_test.cpp PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)

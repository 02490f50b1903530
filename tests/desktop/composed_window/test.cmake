# The composed window runs under openbox and moves the pointer (XTest) of its display. With a
# display of its own (KESTRUNE_TEST_NETNS, the default) it runs beside the others; on one display
# shared by all test programs nothing else may run beside it.
if(NOT KESTRUNE_TEST_NETNS)
  set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
endif()
target_link_libraries(${test_target} PRIVATE kestrune_runner PkgConfig::X11LIBS)
# The window manager stand-in reads Xlib's headers, whose macros (Success, None, Bool) would reach
# the files after it in a unity batch: the files compile one by one.
set_target_properties(${test_target} PROPERTIES UNITY_BUILD OFF)
# Its eight walks through every screen, theme, language and window size take about two minutes on
# an idle machine and over ten on two loaded cores (the eighth case passed ctest's default 600 s
# there): a deadline with room for a loaded runner.
set_tests_properties(${test_target} PROPERTIES TIMEOUT 1800)

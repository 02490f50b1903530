# The composed window runs under openbox on the shared test display and moves its one pointer
# (XTest): nothing else may run beside it.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
target_link_libraries(${test_target} PRIVATE kestrune_runner PkgConfig::X11LIBS)
# The window manager stand-in reads Xlib's headers, whose macros (Success, None, Bool) would reach
# the files after it in a unity batch: the files compile one by one.
set_target_properties(${test_target} PROPERTIES UNITY_BUILD OFF)

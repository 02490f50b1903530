# The tab's tests drag with the one pointer of the shared test display (XTest): nothing else may
# run beside them.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
# A trigger from the tab reaches the host's own deck actions through its bridge.
target_link_libraries(${test_target} PRIVATE kestrune_runner PkgConfig::X11LIBS)

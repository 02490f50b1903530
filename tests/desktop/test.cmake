# The tests start the real program from the bundle.
add_dependencies(${test_target} kestrune_desktop)
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)

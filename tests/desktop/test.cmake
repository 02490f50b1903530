# The tests start the real program from the bundle (each in a home, a display and a network
# namespace of its own) and wait for its window against a deadline. What they still share with the
# other programs is the machine's time: beside the other window programs on a crowded machine the
# window came too late, so nothing else runs beside them.
add_dependencies(${test_target} kestrune_desktop)
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)

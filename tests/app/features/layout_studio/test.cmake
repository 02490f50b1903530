# The drag tests move the pointer in timed xdotool steps, which a loaded machine can crowd together:
# nothing else runs beside them.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)

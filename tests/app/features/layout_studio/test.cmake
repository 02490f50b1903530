# The drag tests move the pointer of their own display in timed xdotool steps and wait for the
# window to catch up against a deadline. What they still share with the other programs is the
# machine's time: beside the other window programs on a crowded machine the window missed it, so
# nothing else runs beside them.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)

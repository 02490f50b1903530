# These tests drag with the pointer of their own display and wait for the room to follow against
# deadlines of a few seconds. What they still share with the other programs is the machine's time:
# beside the other window programs on a crowded machine the drags missed them, so nothing else
# runs beside them.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)

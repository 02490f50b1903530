# These tests move the one pointer of the shared test display and read back what is on screen:
# nothing else may run beside them.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)

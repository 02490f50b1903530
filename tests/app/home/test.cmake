# These tests drive the shared test display's one pointer and need their window on top: nothing
# else may run beside them.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)

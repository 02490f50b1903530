# The dialog lists and captures real windows of the shared test display and moves its pointer:
# nothing else may run beside it.
set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
if(TARGET kestrune_app)
  target_link_libraries(${test_target} PRIVATE kestrune_app)
endif()

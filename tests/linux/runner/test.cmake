# A stand-in application library the host tests put beside a copy of the host program.
add_library(kestrune_stand_in_app SHARED ${CMAKE_CURRENT_LIST_DIR}/stand_in_app.cpp)
target_include_directories(kestrune_stand_in_app PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kestrune_stand_in_app PRIVATE kestrune_engine PkgConfig::GTK3)
target_compile_options(kestrune_stand_in_app PRIVATE ${KESTRUNE_WARNINGS})
kestrune_test_starts(${test_target} kestrune_stand_in_app kestrune_desktop)
target_compile_definitions(${test_target} PRIVATE
  KESTRUNE_STAND_IN_APP="$<TARGET_FILE:kestrune_stand_in_app>"
  KESTRUNE_HOST_PROGRAM="$<TARGET_FILE:kestrune_desktop>")
target_compile_definitions(${test_target} PRIVATE
  KESTRUNE_BUILD_LIB_DIR="${KESTRUNE_LIB_DIR}")
# One test runs openbox on the display: on a display shared by all test programs nothing else may
# run beside it.
if(NOT KESTRUNE_TEST_NETNS)
  set_tests_properties(${test_target} PROPERTIES RUN_SERIAL TRUE)
endif()

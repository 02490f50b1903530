# The bridge is driven by the application's own bridge clients over the engine messenger.
if(TARGET kestrune_app)
  target_link_libraries(${test_target} PRIVATE kestrune_app)
endif()
# The strip joiner's test encodes whole pictures with restart markers through the JPEG library's own
# interface, to compare the joined strips with.
pkg_check_modules(KESTRUNE_TEST_LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
target_link_libraries(${test_target} PRIVATE PkgConfig::KESTRUNE_TEST_LIBJPEG)
# The JPEG library's header defines everyday names (LOCAL, GLOBAL, EXTERN, INT32, boolean) that
# would reach the files after it in a unity batch: that file compiles on its own.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/linux/linux_bridge/jpeg_strip_stitcher_test.cpp PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)

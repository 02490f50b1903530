# The picture tests encode progressive JPEGs with TurboJPEG (GdkPixbuf writes only baseline ones).
target_link_libraries(${test_target} PRIVATE PkgConfig::TURBOJPEG)
# The picture helper's way of shutting itself in is tried in a child of the test.
target_sources(${test_target} PRIVATE ${CMAKE_SOURCE_DIR}/app/picture_helper/picture_sandbox.cpp)
target_link_libraries(${test_target} PRIVATE PkgConfig::SECCOMP)

# The journey suite drives the release bundle from outside; tests/extra/journeys.sh runs it (with a
# window manager and an accessibility bus), so ctest does not. It reads the screen's controls
# through the accessibility tree (libatspi).
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
target_link_libraries(${test_target} PRIVATE PkgConfig::ATSPI)
# Screenshots and pixel probes read the screen straight from the X server; screenshots are written
# with libpng.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_sources(${test_target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/screen_grab.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/screen_grab.cpp PROPERTIES COMPILE_OPTIONS -O2)
target_link_libraries(${test_target} PRIVATE PkgConfig::X11 PkgConfig::PNG)
# The picture floods encode their pictures with the libraries the program decodes them with.
target_link_libraries(${test_target} PRIVATE PkgConfig::GIF PkgConfig::WEBP)
# The picture bombs' JPEG is made from a progressive one that TurboJPEG encodes.
target_link_libraries(${test_target} PRIVATE PkgConfig::TURBOJPEG)
# The dear JPEGs (arithmetic-coded, a scan script of their own) are written with libjpeg's API.
target_link_libraries(${test_target} PRIVATE PkgConfig::JPEG)

# The journey suite drives the release bundle from outside; tests/extra/journeys.sh runs it (with a
# window manager and an accessibility bus), so ctest does not. It reads the screen's controls
# through the accessibility tree (libatspi).
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
target_link_libraries(${test_target} PRIVATE PkgConfig::ATSPI)

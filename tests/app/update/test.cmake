# The updater tests run the host program's restart helper and the release signing tool for real.
kestrune_test_starts(${test_target} kestrune_desktop kestrune_release_sign)
target_link_libraries(${test_target} PRIVATE PkgConfig::SODIUM PkgConfig::LIBARCHIVE PkgConfig::SOUP)
target_sources(${test_target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/update_test_support.cpp)
# LeakSanitizer of clang 14 crashes at exit reading the dynamic thread-local storage that the TLS
# module (loaded by GIO at run time) leaves in GLib's worker threads; leave thread-local storage
# out of its root set for this binary.
get_test_property(${test_target} ENVIRONMENT update_test_env)
list(TRANSFORM update_test_env REPLACE "^LSAN_OPTIONS=(.*)$" "LSAN_OPTIONS=\\1:use_tls=0")
set_tests_properties(${test_target} PROPERTIES ENVIRONMENT "${update_test_env}")

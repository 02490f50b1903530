# Renders labels straight through GTK, with or without the application library.
target_link_libraries(${test_target} PRIVATE PkgConfig::GTK3)

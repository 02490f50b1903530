# The stranger picture tests encode progressive JPEGs with TurboJPEG (GdkPixbuf writes only baseline ones).
target_link_libraries(${test_target} PRIVATE PkgConfig::TURBOJPEG)

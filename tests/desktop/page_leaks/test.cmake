# Starts the real program from the bundle, under the window manager stand-in (Xlib), once per
# group of pages with the whole-stack leak check.
kestrune_test_starts(${test_target} kestrune_desktop)
target_link_libraries(${test_target} PRIVATE PkgConfig::X11LIBS)
# The window manager stand-in reads Xlib's headers, whose macros would reach the files after it in
# a unity batch: the files compile one by one.
set_target_properties(${test_target} PROPERTIES UNITY_BUILD OFF)

# The tests start the real program from the bundle (each in a home, a display and a network
# namespace of its own) and wait for its window against a deadline.
add_dependencies(${test_target} kestrune_desktop)

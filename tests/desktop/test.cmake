# The tests start the real program from the bundle (each in a home, a display and a network
# namespace of its own) and wait for its window against a deadline.
kestrune_test_starts(${test_target} kestrune_desktop)

# The screenshot tests run the kit gallery.
if(TARGET kit_gallery)
  kestrune_test_starts(${test_target} kit_gallery)
endif()

# The screenshot tests run the kit gallery.
if(TARGET kit_gallery)
  add_dependencies(${test_target} kit_gallery)
endif()

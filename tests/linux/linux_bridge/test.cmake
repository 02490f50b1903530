# The bridge is driven by the application's own bridge clients over the engine messenger.
if(TARGET kestrune_app)
  target_link_libraries(${test_target} PRIVATE kestrune_app)
endif()

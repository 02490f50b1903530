# These tests drive the host's channel layer with the application's real clients.
if(TARGET kestrune_app)
  target_link_libraries(${test_target} PRIVATE kestrune_app)
endif()

# The room on its own (KESTRUNE_ROOM_ONLY): the pairing room and the services it is built from, as
# one static library, and the room's test suite against it. The ThreadSanitizer build uses this:
# the room's network thread is what it checks, and nothing else needs compiling for it.

set(KESTRUNE_ROOM_SOURCE_DIRS
  app/core/pairing app/core/bridge app/core/cloud app/core/platform app/core/second_screen
  app/core/state app/core/storage app/core/util)
set(ROOM_SOURCES)
foreach(dir ${KESTRUNE_ROOM_SOURCE_DIRS})
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND ROOM_SOURCES ${found})
endforeach()
# The room's registration belongs to the composed application, not to the room.
list(FILTER ROOM_SOURCES EXCLUDE REGEX "/app/core/pairing/pairing_module\\.cpp$")
list(APPEND ROOM_SOURCES
  ${CMAKE_SOURCE_DIR}/app/core/di/service_registry.cpp
  ${CMAKE_SOURCE_DIR}/app/core/di/shell_environment.cpp)
list(SORT ROOM_SOURCES)

add_library(kestrune_room STATIC ${ROOM_SOURCES})
target_include_directories(kestrune_room PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kestrune_room PUBLIC kestrune_core kestrune_engine ${KESTRUNE_APP_LIBS})
target_compile_options(kestrune_room PRIVATE ${KESTRUNE_WARNINGS})
kestrune_unity(kestrune_room)

if(KESTRUNE_TESTS)
  enable_testing()
  add_executable(test_app_pairing_room_only
    ${CMAKE_SOURCE_DIR}/tests/support/main_loop.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/manual_clock.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/manual_timer_scheduler.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/fake_hosted_backend.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/stand_in_backend.cpp)
  file(GLOB room_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/app/pairing/*_test.cpp)
  target_sources(test_app_pairing_room_only PRIVATE ${room_tests})
  target_link_libraries(test_app_pairing_room_only PRIVATE kestrune_room GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(test_app_pairing_room_only PRIVATE ${KESTRUNE_WARNINGS})
  kestrune_unity(test_app_pairing_room_only)
  add_test(NAME test_app_pairing
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/private_home.sh $<TARGET_FILE:test_app_pairing_room_only>
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # GLib's slice allocator hands blocks between threads through locks ThreadSanitizer cannot see, so
  # a block freed on one thread and reused on another would read as a race: plain malloc instead.
  set_tests_properties(test_app_pairing PROPERTIES
    ENVIRONMENT "${KESTRUNE_TEST_ENV};G_SLICE=always-malloc;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
    LABELS app TIMEOUT 900)
endif()

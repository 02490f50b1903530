# Folder-driven targets: sources, tests, fuzzers and benchmarks are found by where they live.

function(kestrune_collect_sources out_var dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  list(SORT found)
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# The libraries a piece of test, fuzz or bench code may need, by the first folder of its path.
function(kestrune_libs_for area out_var)
  set(libs kestrune_core)
  if(area STREQUAL "engine")
    set(libs kestrune_engine)
  elseif(area STREQUAL "app" AND TARGET kestrune_app)
    set(libs kestrune_app kestrune_core)
  elseif(area STREQUAL "linux" AND TARGET kestrune_runner)
    set(libs kestrune_runner)
  elseif(NOT area STREQUAL "core")
    foreach(t kestrune_app kestrune_runner kestrune_engine)
      if(TARGET ${t})
        list(APPEND libs ${t})
      endif()
    endforeach()
  endif()
  set(${out_var} ${libs} PARENT_SCOPE)
endfunction()

# Precompiled headers: cmake/pch/<header>.h for the C++ sources of `target` (KESTRUNE_PCH, on by
# default). The header is named by include path, not by file path, so the generated wrapper is the
# same in every clone and ccache still hits across folders. A file that names its own GLib log
# domain first undefines the default the header set (see kestrune_keep_log_domains); one that does
# not compiles without the header.
function(kestrune_precompile target header)
  if(NOT KESTRUNE_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<cmake/pch/${header}.h$<ANGLE-R>>")
  kestrune_keep_log_domains(${target} SKIP_PRECOMPILE_HEADERS)
endfunction()

# Unity builds (KESTRUNE_UNITY, on by default): the C++ sources of `target` compile in batches of
# KESTRUNE_UNITY_BATCH files, one compiler run per batch, so the heavy outside headers (gtkmm,
# GLib, JSON, the standard library) are read once per batch instead of once per file. Names local
# to a file (anonymous namespaces, static functions) must therefore be unique within the target.
# After each file the batch returns to GLib's default log domain, so a file's own domain (set
# after `#undef G_LOG_DOMAIN`, see kestrune_keep_log_domains) ends with it. KESTRUNE_UNITY=OFF
# compiles file by file (a change rebuilds one file only).
function(kestrune_unity target)
  if(NOT KESTRUNE_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${KESTRUNE_UNITY_BATCH}
    UNITY_BUILD_CODE_AFTER_INCLUDE "#undef G_LOG_DOMAIN\n#define G_LOG_DOMAIN ((gchar*) 0)")
  kestrune_keep_log_domains(${target} SKIP_UNITY_BUILD_INCLUSION)
endfunction()

# A file that defines G_LOG_DOMAIN before its includes without undefining it first would meet the
# default a precompiled header or an earlier file of its batch set (and log under the wrong
# domain, or not compile): it gets `property` (it stands alone).
function(kestrune_keep_log_domains target property)
  get_target_property(srcs ${target} SOURCES)
  foreach(s ${srcs})
    if(s MATCHES "\\.cpp$" AND EXISTS "${s}")
      file(STRINGS "${s}" domain_lines REGEX "^#(define|undef) G_LOG_DOMAIN( |$)")
      if(domain_lines)
        list(GET domain_lines 0 first)
        if(first MATCHES "^#define")
          set_source_files_properties("${s}" TARGET_DIRECTORY ${target} PROPERTIES ${property} ON)
        endif()
      endif()
    endif()
  endforeach()
endfunction()

# Environment every test, fuzzer and tool run gets.
set(KESTRUNE_TEST_ENV
  "KESTRUNE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "KESTRUNE_BUNDLE_DIR=${CMAKE_BINARY_DIR}/bundle"
  "KESTRUNE_BUILD_DIR=${CMAKE_BINARY_DIR}"
  # No leak suppressions: a leak is a failure (see KESTRUNE_GTK_LEAK_PROGRAMS for the exceptions).
  "LSAN_OPTIONS=print_suppressions=0"
  # A freed block stays poisoned until 16 MB of later frees push it out (256 MB by default): enough
  # for a test's use-after-free, and the tests do not page through fresh memory for every
  # allocation (about a fifth of the run time of the heavier suites).
  "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "GSETTINGS_BACKEND=memory"
  "NO_AT_BRIDGE=1")

# The test programs that start GTK, or the host program (which does): fontconfig (through Pango)
# keeps caches to the end of the process, so these alone run with leak suppressions. Measured:
# every other program (the core, engine, room and most application programs) passes with none.
set(KESTRUNE_GTK_LEAK_PROGRAMS
  test_app_entry test_app_features_auth test_app_features_cockpit_theme test_app_features_layout_studio
  test_app_features_profile test_app_features_stream_deck test_app_features_telemetry_lab test_app_home
  test_app_i18n_render test_app_kit test_app_onboarding_screen test_app_profile test_app_settings_screen
  test_app_shell test_app_update test_desktop_composed_window test_desktop_plugins
  test_linux_runner test_linux_second_screen_dialog)

# Of those, the programs that record whole stacks for every allocation (fast_unwind_on_malloc=0:
# the libraries lack frame pointers): their suppressions (tests/lsan.supp) name the libraries'
# functions, and a leak of ours that went through GLib (a g_strdup() never freed) fails them. That
# costs: the command center's program took about three times as long (80 s to 240 s at load 15),
# so the others record the frame-pointer stacks that end inside GLib and keep the wider
# tests/lsan_short_stacks.supp, which cannot tell such a leak of ours from GLib's own.
set(KESTRUNE_WHOLE_STACK_PROGRAMS test_app_home)
# Seven frames (two of them the sanitizer's own, dropped from reports): enough to reach the caller
# of the library function that allocated, or the loader that ran a library's constructor; each
# frame more costs time on every allocation.
set(KESTRUNE_WHOLE_STACK_OPTIONS "fast_unwind_on_malloc=0:malloc_context_size=7")

# The test programs that take longest, with their time in the last full run (seconds, 8 cores
# under load, 12 at a time): ctest starts these first. A fresh build has no timings of its own yet
# and would start its programs in the order they are declared, and the run then ended on one of
# these with the other cores idle.
set(KESTRUNE_LONG_TEST_PROGRAMS
  test_desktop_composed_window=251 test_app_kit=204 test_app_home=197 test_desktop=185
  test_app_features_layout_studio=166 test_desktop_page_leaks=149 test_app_update=121
  test_app_features_stream_deck=97 test_app_entry=93 test_app_onboarding_screen=86 test_app_util=73
  test_app_cloud=54 test_core_cockpit_theme=53 test_app_features_cockpit_theme=43
  test_app_settings_screen=38 test_app_features_auth=37 test_app_features_profile=37
  test_app_pairing=33 test_app_auth=30 test_linux_runner=30 test_app_second_screen=29
  test_app_profile=27 test_app_shell=25 test_linux_firewall=23 test_linux_second_screen_dialog=22)

# Programs a test program starts (rather than links): built before the test program is linked,
# without holding back its compiles. add_dependencies() would have every compile of the test program
# wait until those programs are linked, which comes late (after the application library): in a cold
# build on two cores the last test program compiled alone, one core idle, for over two minutes.
function(kestrune_test_starts test_target)
  foreach(program ${ARGN})
    set_property(TARGET ${test_target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# tests/<area>/.../*_test.cpp: one executable per folder, named test_<path>. A folder may hold
# main.cpp (its own main, e.g. to start GTK) and test.cmake (extra settings for target ${test_target}).
function(kestrune_add_test_tree)
  set(support_libs)
  file(GLOB_RECURSE support_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  # The main() of the programs without one of their own, a library apart (a main() inside a
  # batch of the support library would reach the programs that have their own).
  list(FILTER support_sources EXCLUDE REGEX "/tests/support/locale_main\\.cpp$")
  add_library(kestrune_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/locale_main.cpp)
  target_link_libraries(kestrune_test_main PUBLIC GTest::gtest)
  set_target_properties(kestrune_test_main PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(kestrune_test_main PRIVATE -fPIE ${KESTRUNE_WARNINGS})
  if(support_sources)
    add_library(kestrune_test_support STATIC ${support_sources})
    kestrune_libs_for(all sup_libs)
    target_link_libraries(kestrune_test_support PUBLIC ${sup_libs} GTest::gtest GTest::gmock PkgConfig::GLIB)
    target_include_directories(kestrune_test_support PUBLIC ${CMAKE_SOURCE_DIR})
    # The test programs reuse this library's precompiled header, so it compiles with their options
    # (position-independent executable code, not a shared library's).
    set_target_properties(kestrune_test_support PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(kestrune_test_support PRIVATE -fPIE ${KESTRUNE_WARNINGS})
    kestrune_precompile(kestrune_test_support tests)
    kestrune_unity(kestrune_test_support)
    set(support_libs kestrune_test_support)
  endif()

  file(GLOB_RECURSE test_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
  set(test_dirs)
  foreach(f ${test_files})
    get_filename_component(d ${f} DIRECTORY)
    list(APPEND test_dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES test_dirs)
  list(SORT test_dirs)

  foreach(d ${test_dirs})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${d})
    if(rel MATCHES "^(fuzz|support)(/|$)")
      continue()
    endif()
    string(REPLACE "/" "_" name "test_${rel}")
    string(REGEX MATCH "^[^/]+" area "${rel}")
    file(GLOB srcs CONFIGURE_DEPENDS ${d}/*_test.cpp ${d}/main.cpp)
    if(area STREQUAL "journeys")
      # Drives the release bundle from outside, with the pure core's codecs and no application
      # library; tests/extra/journeys.sh runs it, ctest does not.
      add_executable(${name} ${srcs})
      target_link_libraries(${name} PRIVATE kestrune_core GTest::gtest GTest::gtest_main PkgConfig::GLIB)
      target_compile_options(${name} PRIVATE ${KESTRUNE_WARNINGS})
      set(test_target ${name})
      include(${d}/test.cmake)
      continue()
    endif()
    add_executable(${name} ${srcs})
    kestrune_libs_for(${area} libs)
    target_link_libraries(${name} PRIVATE ${libs} ${support_libs} GTest::gtest GTest::gmock)
    # A change inside a shared library (the application, the core, the engine) that keeps its
    # interface does not relink the test programs (it did about 80 of them, ~54 s, for one file of
    # the application); the library is still built before them. A changed header recompiles and so
    # relinks the programs that use it; the static runner and test support still relink theirs.
    set_target_properties(${name} PROPERTIES LINK_DEPENDS_NO_SHARED ON)
    if(NOT EXISTS ${d}/main.cpp)
      target_link_libraries(${name} PRIVATE kestrune_test_main)
    endif()
    target_compile_options(${name} PRIVATE ${KESTRUNE_WARNINGS})
    # A folder's test files compile as one batch (or a few), like the libraries.
    kestrune_unity(${name})
    if(KESTRUNE_PCH AND TARGET kestrune_test_support)
      # One precompiled header for all test programs (GoogleTest, gtkmm, JSON, the standard library).
      target_precompile_headers(${name} REUSE_FROM kestrune_test_support)
    endif()
    # Every test program runs in a home, XDG folders and temporary folder of its own, removed after
    # it (scripts/private_home.sh): nothing it or a tool it starts writes stays behind.
    if(KESTRUNE_TEST_NETNS)
      # Every test program gets a network namespace of its own with only loopback up and an Xvfb
      # display of its own: tests start real rooms and servers, several on their default loopback
      # ports (26759, 26760, 8765), and drive the display's one pointer, and still run side by side.
      add_test(NAME ${name}
               COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/private_home.sh
                       bash ${CMAKE_SOURCE_DIR}/scripts/in_netns.sh --fresh
                       bash ${CMAKE_SOURCE_DIR}/scripts/with_xvfb.sh $<TARGET_FILE:${name}>
               WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    else()
      add_test(NAME ${name}
               COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/private_home.sh $<TARGET_FILE:${name}>
               WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    endif()
    set(test_env ${KESTRUNE_TEST_ENV})
    if(name IN_LIST KESTRUNE_WHOLE_STACK_PROGRAMS)
      list(TRANSFORM test_env REPLACE "^LSAN_OPTIONS=(.*)$"
           "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:\\1")
      list(TRANSFORM test_env REPLACE "^ASAN_OPTIONS=(.*)$" "ASAN_OPTIONS=\\1:${KESTRUNE_WHOLE_STACK_OPTIONS}")
    elseif(name IN_LIST KESTRUNE_GTK_LEAK_PROGRAMS)
      list(TRANSFORM test_env REPLACE "^LSAN_OPTIONS=(.*)$"
           "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan_short_stacks.supp:\\1")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${test_env}" LABELS "${area}" TIMEOUT 600)
    foreach(entry ${KESTRUNE_LONG_TEST_PROGRAMS})
      if(entry MATCHES "^${name}=([0-9]+)$")
        set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT KESTRUNE_TEST_NETNS AND (area STREQUAL "app" OR area STREQUAL "desktop"))
      # Sharing one namespace, application tests would take each other's default ports: one after
      # another then.
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK loopback_default_ports)
    endif()
    if(TARGET kestrune_app)
      add_dependencies(${name} kestrune_app)
    endif()
    add_dependencies(${name} kestrune_assets)
    if(EXISTS ${d}/test.cmake)
      set(test_target ${name})
      include(${d}/test.cmake)
    endif()
  endforeach()
endfunction()

# tests/fuzz/<name>_fuzz.cpp: libFuzzer executables fuzz_<name>; scripts/test.sh runs each briefly.
# The targets are listed in fuzz/targets.txt, so the run checks that every one was built and ran.
function(kestrune_add_fuzz_targets)
  file(GLOB fuzz_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  kestrune_libs_for(all libs)
  set(declared "")
  foreach(f ${fuzz_files})
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    string(APPEND declared "${stem}\n")
    add_executable(fuzz_${stem} ${f})
    target_link_libraries(fuzz_${stem} PRIVATE ${libs})
    target_compile_options(fuzz_${stem} PRIVATE ${KESTRUNE_WARNINGS} -fsanitize=fuzzer)
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
      LINK_DEPENDS_NO_SHARED ON)
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/targets.txt CONTENT "${declared}")
endfunction()

# bench/<name>_bench.cpp: Google Benchmark programs bench_<name> (each file brings its own main,
# usually BENCHMARK_MAIN()). Folders bench/<dir>/ with a CMakeLists.txt are added as they are.
function(kestrune_add_benchmarks)
  file(GLOB bench_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
  kestrune_libs_for(all libs)
  foreach(f ${bench_files})
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_bench$" "" stem ${stem})
    add_executable(bench_${stem} ${f})
    target_link_libraries(bench_${stem} PRIVATE ${libs} benchmark::benchmark)
    target_compile_options(bench_${stem} PRIVATE ${KESTRUNE_WARNINGS})
    set_target_properties(bench_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
  file(GLOB bench_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/bench/*)
  foreach(bd ${bench_dirs})
    if(IS_DIRECTORY ${bd} AND EXISTS ${bd}/CMakeLists.txt)
      add_subdirectory(${bd})
    endif()
  endforeach()
endfunction()

# Shared compile settings and the helpers every component uses.

add_library(kestrune_options INTERFACE)
target_compile_features(kestrune_options INTERFACE cxx_std_20)
if(MSVC)
  target_compile_options(kestrune_options INTERFACE /W4 /fp:precise /utf-8 /permissive-)
  if(KESTRUNE_WERROR)
    target_compile_options(kestrune_options INTERFACE /WX)
  endif()
else()
  # Several float formulas must give exact bytes: no fused multiply-add.
  target_compile_options(kestrune_options INTERFACE -Wall -Wextra -ffp-contract=off)
  if(KESTRUNE_WERROR)
    target_compile_options(kestrune_options INTERFACE -Werror)
  endif()
endif()

# The linker the compiler drives (-fuse-ld=<name>); the release and fuzz
# presets take lld, which links the programs in about half the processor
# time of GNU ld.
set(KESTRUNE_LINKER "" CACHE STRING "Linker for -fuse-ld= (e.g. lld); empty: the compiler's default")
if(KESTRUNE_LINKER)
  find_program(KESTRUNE_LINKER_PROGRAM ld.${KESTRUNE_LINKER})
  if(NOT KESTRUNE_LINKER_PROGRAM)
    message(FATAL_ERROR "ld.${KESTRUNE_LINKER} (KESTRUNE_LINKER) is missing: run scripts/setup-deps")
  endif()
  add_link_options(-fuse-ld=${KESTRUNE_LINKER})
endif()

if(KESTRUNE_SANITIZE)
  string(REPLACE ";" "," _kestrune_san "${KESTRUNE_SANITIZE}")
  add_compile_options(-fsanitize=${_kestrune_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_kestrune_san})
  # GCC's flow analysis sees through the sanitizers' checks poorly and
  # reports moves of variants as "maybe uninitialized" where the plain build
  # is clean; the release builds keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
if(KESTRUNE_FUZZ)
  # Every library is instrumented for coverage; only fuzz targets get the driver.
  add_compile_options(-fsanitize=fuzzer-no-link -DKESTRUNE_FUZZING=1)
endif()

# Adds every immediate sub-folder of DIR that holds a CMakeLists.txt
# (or DIR itself when it has one), leaving out the names after EXCLUDE.
function(kestrune_add_components dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT _children)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  foreach(child IN LISTS _children)
    if(child IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

function(kestrune_add_components_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    kestrune_add_components(${dir})
  endif()
endfunction()

# kestrune_add_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library with its public headers in include/.
function(kestrune_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE kestrune_options ${ARG_PRIVATE_LIBS})
endfunction()

# The targets the targets ARGN link, themselves included, into `out`.
function(_kestrune_link_closure out)
  set(_seen "")
  set(_todo ${ARGN})
  while(_todo)
    list(POP_FRONT _todo _name)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _name "${_name}")
    if(NOT TARGET ${_name} OR _name IN_LIST _seen)
      continue()
    endif()
    get_target_property(_aliased ${_name} ALIASED_TARGET)
    if(_aliased)
      set(_name ${_aliased})
    endif()
    list(APPEND _seen ${_name})
    get_target_property(_type ${_name} TYPE)
    set(_links "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_links ${_name} LINK_LIBRARIES)
    endif()
    get_target_property(_interface ${_name} INTERFACE_LINK_LIBRARIES)
    foreach(_link IN LISTS _links _interface)
      if(_link AND NOT _link MATCHES "-NOTFOUND$")
        list(APPEND _todo ${_link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()
# The targets of the folders ARGN (added folders, by their source path) and
# of the folders below them, into `out`.
function(_kestrune_targets_in out)
  set(_targets "")
  set(_dirs ${ARGN})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_here DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _targets ${_here})
    list(APPEND _dirs ${_subdirs})
  endwhile()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()
# The targets of the folders below the project's folder `root`.
function(_kestrune_targets_below root out)
  set(_dirs "")
  get_property(_top DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(_dir IN LISTS _top)
    string(FIND "${_dir}/" "${PROJECT_SOURCE_DIR}/${root}/" _at)
    if(_at EQUAL 0)
      list(APPEND _dirs ${_dir})
    endif()
  endforeach()
  _kestrune_targets_in(_targets ${_dirs})
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()
# The targets ARGN that compile code compile it with -Og.
function(_kestrune_compile_at_og)
  foreach(_target IN LISTS ARGN)
    get_target_property(_type ${_target} TYPE)
    if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${_target} PRIVATE -Og)
    endif()
  endforeach()
endfunction()
# In the release build the code of tests/ (the test programs, the test kit,
# their helper programs) compiles with -Og: what the tests check is the
# libraries' code, built with the build's optimisation, and the tests' own
# code (fixtures, assertions, mocks, fixture writers) compiles in half the
# time. A library of tests/ that a benchmark program links keeps the build's
# optimisation: a benchmark may time its code (the headless window draws the
# frames the table benchmark times). Called once, after every component.
function(kestrune_test_optimisation)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  _kestrune_targets_below(bench _bench)
  _kestrune_link_closure(_timed ${_bench})
  _kestrune_targets_below(tests _tests)
  if(_timed)
    list(REMOVE_ITEM _tests ${_timed})
  endif()
  _kestrune_compile_at_og(${_tests})
endfunction()

# kestrune_test_precompiled_header(NAME): in the Windows cross build, the test
# program NAME compiles with one precompiled header shared by every test
# program (GoogleTest, GoogleMock and standard library headers, which the
# mingw-w64 compiler otherwise parses again for each translation unit, at
# seconds a time).
function(kestrune_test_precompiled_header name)
  if(NOT KESTRUNE_WINDOWS_CROSS)
    return()
  endif()
  if(NOT TARGET kestrune-test-pch)
    file(WRITE ${CMAKE_BINARY_DIR}/kestrune-test-pch.cpp "")
    add_library(kestrune-test-pch STATIC ${CMAKE_BINARY_DIR}/kestrune-test-pch.cpp)
    target_link_libraries(kestrune-test-pch PRIVATE kestrune_options GTest::gmock GTest::gtest)
    target_precompile_headers(kestrune-test-pch PRIVATE
      <gmock/gmock.h> <gtest/gtest.h> <algorithm> <array> <chrono> <cstdint> <cstring> <filesystem> <fstream>
      <functional> <map> <memory> <optional> <set> <span> <sstream> <string> <string_view> <thread> <utility>
      <variant> <vector>)
  endif()
  target_precompile_headers(${name} REUSE_FROM kestrune-test-pch)
endfunction()

# kestrune_check_plain_long_paths(NAME): the Windows test program NAME fails
# when a plain path that Windows would refuse for its length reached a file
# call of the platform layer (Wine does not refuse it).
function(kestrune_check_plain_long_paths name)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/testkit/src/plain_long_paths_check_win.cpp)
  target_link_libraries(${name} PRIVATE platform)
endfunction()

# kestrune_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [PROPERTIES ...])
# A GoogleTest program whose tests are registered with CTest (label "unit" by
# default; in the Windows cross build the whole program is one test, labels
# "windows" and its own, run under Wine); PROPERTIES are further CTest
# properties of each test.
function(kestrune_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestrune_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(KESTRUNE_WINDOWS_CROSS)
    kestrune_check_plain_long_paths(${name})
    kestrune_test_precompiled_header(${name})
    # Under Wine every process start costs about a second: the program is
    # one test that runs all its cases in one process.
    if("gpu" IN_LIST ARG_LABELS OR name IN_LIST KESTRUNE_WINDOWS_NOT_RUN)
      # Not run, so not built with the rest (it builds by name): under Wine
      # the GPU tests find lavapipe (through winevulkan, with a display) but
      # not the validation layer they require, which has no Windows build
      # here; KESTRUNE_WINDOWS_NOT_RUN names the others (README.md,
      # "Windows").
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "windows;${ARG_LABELS}" WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         ${ARG_PROPERTIES})
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${ARG_LABELS}" ${ARG_PROPERTIES}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kestrune_add_bench(NAME SOURCES ... LIBS ... [TEST_ARGS ...])
# A Google Benchmark program; its quick run (with TEST_ARGS, e.g. a filter
# to the small cases) is a CTest test labelled "bench".
function(kestrune_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;TEST_ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestrune_options kestrune_bench_main ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.05 ${ARG_TEST_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS bench)
endfunction()

# kestrune_add_fuzzer(NAME SOURCES ... LIBS ... [SEEDS dir] [MIN_RUNS n])
# A libFuzzer target; as a CTest test (label "fuzz") it runs for
# KESTRUNE_FUZZ_SECONDS. A slow target given MIN_RUNS runs that many inputs
# instead, for at most KESTRUNE_FUZZ_MIN_RUNS_SECONDS (the CI budget), and
# never for less than KESTRUNE_FUZZ_SECONDS. With SEEDS, a second test
# (NAME-seeds, label "fuzz") runs every seed once and fails when one takes
# KESTRUNE_FUZZ_SEED_TIMEOUT seconds: a harness that spends seconds on a small
# input (in its own encoders, say) would otherwise pass for a hang of the
# code under test in the timed run.
set(KESTRUNE_FUZZ_MIN_RUNS_SECONDS 240 CACHE STRING "Longest run of a fuzz target given MIN_RUNS")
set(KESTRUNE_FUZZ_SEED_TIMEOUT 3 CACHE STRING "Longest run of one seed of a fuzz target, in whole seconds")
# `kestrune-fuzzers` builds every fuzz target and only what they link (the
# fuzz build preset builds it instead of everything).
if(NOT TARGET kestrune-fuzzers)
  add_custom_target(kestrune-fuzzers)
endif()
function(kestrune_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SEEDS;MIN_RUNS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE kestrune_options ${ARG_LIBS})
  add_dependencies(kestrune-fuzzers ${name})
  set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${_corpus})
  set(_seconds ${KESTRUNE_FUZZ_SECONDS})
  set(_runs "")
  if(ARG_MIN_RUNS)
    if(KESTRUNE_FUZZ_MIN_RUNS_SECONDS GREATER _seconds)
      set(_seconds ${KESTRUNE_FUZZ_MIN_RUNS_SECONDS})
    endif()
    set(_runs -runs=${ARG_MIN_RUNS})
  endif()
  set(_cmd ${name} -max_total_time=${_seconds} ${_runs} -timeout=10 -rss_limit_mb=2048
           -print_final_stats=1 ${_corpus})
  if(ARG_SEEDS)
    list(APPEND _cmd ${ARG_SEEDS})
  endif()
  add_test(NAME ${name} COMMAND ${_cmd})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(ARG_SEEDS)
    # -runs=0: the seeds run once each and nothing is added to the folder.
    add_test(NAME ${name}-seeds COMMAND ${name} -runs=0 -timeout=${KESTRUNE_FUZZ_SEED_TIMEOUT} -rss_limit_mb=2048
                                        ${ARG_SEEDS})
    set_tests_properties(${name}-seeds PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
  if(ARG_MIN_RUNS)
    # The longest run starts first, so that the others run beside it.
    set_tests_properties(${name} PROPERTIES COST ${_seconds})
  endif()
endfunction()

# The virtual display a window test runs under (empty without xvfb-run):
# `xvfb-run -a` gives each test program a display of its own. -noreset: by
# default Xvfb resets when its last client leaves and drops the connections
# made meanwhile. A test program that ends its windowing layer and starts it
# again (one runtime per test) could then be killed by SIGPIPE writing its
# connection setup to the dropped socket, with no message, or SDL went on
# silently on its offscreen driver. SDL_VIDEODRIVER=x11 (set on each such
# test) makes a display it cannot reach a failure instead.
find_program(KESTRUNE_XVFB_RUN xvfb-run)
set(KESTRUNE_GUI_DISPLAY "")
if(KESTRUNE_XVFB_RUN)
  set(KESTRUNE_GUI_DISPLAY ${KESTRUNE_XVFB_RUN} -a -s "-screen 0 1280x1024x24 -noreset")
endif()

# kestrune_gui_display_test(NAME COMMAND ...)
# A CTest test whose command runs under KESTRUNE_GUI_DISPLAY, with SDL kept
# to that display.
function(kestrune_gui_display_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${KESTRUNE_GUI_DISPLAY} ${ARG_COMMAND})
  if(KESTRUNE_GUI_DISPLAY)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT SDL_VIDEODRIVER=x11)
  endif()
endfunction()

# kestrune_add_gui_test(NAME SOURCES ... LIBS ...)
# A GoogleTest program that opens windows: one CTest test (label "gui") that
# runs the whole program under its own virtual display (KESTRUNE_GUI_DISPLAY),
# so parallel tests never share a screen.
function(kestrune_add_gui_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(KESTRUNE_WINDOWS_CROSS)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE kestrune_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    kestrune_check_plain_long_paths(${name})
    kestrune_test_precompiled_header(${name})
    if(name IN_LIST KESTRUNE_WINDOWS_GUI_TESTS)
      kestrune_windows_gui_test(${name} COMMAND ${KESTRUNE_WINE_GUI_RUN} $<TARGET_FILE:${name}>)
      set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    else()
      # Not run, so not built with the rest (it builds by name; README.md,
      # "Windows", says why).
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
    return()
  endif()
  # Children forked in the program end with it (see the source).
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/testkit/src/children_end_with_test.cpp)
  target_link_libraries(${name} PRIVATE kestrune_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if("address" IN_LIST KESTRUNE_SANITIZE)
    # Libraries stay loaded, so that LeakSanitizer sees what the GL driver
    # still points to (see the source).
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/testkit/src/keep_libraries_loaded.cpp)
    target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=dlclose)
  endif()
  kestrune_gui_display_test(${name} COMMAND $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 300
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kestrune_ship_program(TARGET)
# Adds an executable to `kestrune-program`: the program and the helper
# programs it starts, the one target scripts/run builds.
if(NOT TARGET kestrune-program)
  add_custom_target(kestrune-program)
endif()
function(kestrune_ship_program target)
  add_dependencies(kestrune-program ${target})
endfunction()

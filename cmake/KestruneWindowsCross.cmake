# The Windows cross build (preset windows-cross, toolchain
# cmake/windows/mingw-w64.cmake): the libraries, the program and the tests,
# which CTest runs under Wine (label windows and the test's own), against
# the dependencies that scripts/windows-deps builds into a prefix. README.md,
# "Windows", lists what is built, run and left out, and why.
find_package(Threads REQUIRED)

# The libraries built from Debian's source packages by scripts/windows-deps,
# which prints the prefix it installed them into (DLLs in bin/, libraries
# and pkg-config files in lib/, each package's copyright file in
# share/kestrune-copyright/<package>/copyright). Configuring stops without
# it, or when it lacks a package, naming what is missing: the build leaves
# nothing out.
set(KESTRUNE_WINDOWS_DEPS_PREFIX "" CACHE PATH "Prefix of the Windows builds of the dependencies (scripts/windows-deps)")
set(_deps ${KESTRUNE_WINDOWS_DEPS_PREFIX})
set(_deps_command "scripts/windows-deps builds the dependencies (10 to 30 minutes the first time) and prints the prefix:\n"
                  "  cmake --preset windows-cross -DKESTRUNE_WINDOWS_DEPS_PREFIX=$(scripts/windows-deps)")
if(NOT _deps)
  message(FATAL_ERROR "KESTRUNE_WINDOWS_DEPS_PREFIX is not set: the Windows build needs the prefix of its dependencies. "
                      ${_deps_command})
endif()
if(NOT IS_DIRECTORY ${_deps})
  message(FATAL_ERROR "KESTRUNE_WINDOWS_DEPS_PREFIX ${_deps} is no folder. " ${_deps_command})
endif()
# Each package of the prefix and the files that show it is there.
set(_deps_files
    "SDL2|bin/SDL2.dll|lib/pkgconfig/sdl2.pc" "oneTBB|bin/libtbb12.dll|lib/cmake/TBB/TBBConfig.cmake"
    "zlib|lib/libz.a|include/zlib.h" "libpng|lib/libpng16.a|include/png.h" "Dear ImGui|lib/pkgconfig/imgui.pc"
    "libFLAC|lib/pkgconfig/flac.pc" "libogg|lib/pkgconfig/ogg.pc"
    "libvorbis|lib/pkgconfig/vorbis.pc|lib/pkgconfig/vorbisfile.pc|lib/pkgconfig/vorbisenc.pc"
    "jxrlib|lib/pkgconfig/libjxr.pc" "TurboJPEG|lib/pkgconfig/libturbojpeg.pc"
    "the copyright files|share/kestrune-copyright")
set(_deps_missing "")
foreach(_entry IN LISTS _deps_files)
  string(REPLACE "|" ";" _entry "${_entry}")
  list(POP_FRONT _entry _package)
  set(_files "")
  foreach(_file IN LISTS _entry)
    if(NOT EXISTS ${_deps}/${_file})
      list(APPEND _files ${_file})
    endif()
  endforeach()
  if(_files)
    list(JOIN _files ", " _files)
    list(APPEND _deps_missing "${_package} (${_files})")
  endif()
endforeach()
if(_deps_missing)
  list(JOIN _deps_missing "; " _deps_missing)
  message(FATAL_ERROR "The prefix ${_deps} lacks ${_deps_missing}. " ${_deps_command})
endif()
get_filename_component(_deps_root ${_deps} DIRECTORY)

# A build folder configured before with another prefix (scripts/windows-deps
# makes a new one beside the old whenever a package or its build changes):
# what it found then in another prefix or in the toolchain's folder (zlib's
# import library, which the prefix's static library replaces), and every
# pkg-config result, is dropped and found again, so that nothing links the
# old builds.
get_cmake_property(_cached CACHE_VARIABLES)
set(_stale "")
foreach(_variable IN LISTS _cached)
  get_property(_value CACHE ${_variable} PROPERTY VALUE)
  string(FIND "${_value}" "${_deps_root}/" _in_root)
  string(FIND "${_value}" "${_deps}" _in_prefix)
  if((_in_root GREATER_EQUAL 0 AND _in_prefix LESS 0)
     OR (NOT "${_KESTRUNE_WINDOWS_DEPS_SEEN}" STREQUAL _deps AND _value MATCHES "^/usr/x86_64-w64-mingw32/"))
    list(APPEND _stale ${_variable})
  endif()
endforeach()
if(_stale OR NOT "${_KESTRUNE_WINDOWS_DEPS_SEEN}" STREQUAL _deps)
  list(FILTER _cached INCLUDE REGEX "^__pkg_config_checked_")
  foreach(_variable IN LISTS _stale _cached)
    unset(${_variable} CACHE)
  endforeach()
  if(_stale)
    message(STATUS "Windows dependencies: results found with another prefix dropped")
  endif()
endif()
set(_KESTRUNE_WINDOWS_DEPS_SEEN "${_deps}" CACHE INTERNAL "Prefix the folder was configured with")
# Before the toolchain's folder, so that zlib is the prefix's static
# library, not the toolchain's import library of zlib1.dll.
list(PREPEND CMAKE_FIND_ROOT_PATH ${_deps})

# Header-only dependencies come from the host's Debian packages. Each gets a
# folder of links to just its headers: the host's /usr/include itself is
# never searched, or glibc's headers would take the place of mingw-w64's.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(REMOVE_RECURSE ${_host_headers})
file(MAKE_DIRECTORY ${_host_headers})
foreach(_header IN ITEMS xxhash.h xxh3.h nlohmann stb)
  if(NOT EXISTS /usr/include/${_header})
    message(FATAL_ERROR "/usr/include/${_header} is missing: run scripts/setup-deps")
  endif()
  file(CREATE_LINK /usr/include/${_header} ${_host_headers}/${_header} SYMBOLIC)
endforeach()

# pkg-config reads only the descriptions written here and the prefix's,
# never the host's.
set(_pc_dir ${CMAKE_BINARY_DIR}/pkgconfig)
file(REMOVE_RECURSE ${_pc_dir})
file(WRITE ${_pc_dir}/stb.pc "Name: stb\nDescription: stb headers\nVersion: 0\nCflags: -I${_host_headers}/stb\n")
# xxHash is used inline: no library to link.
file(WRITE ${_pc_dir}/libxxhash.pc
     "Name: libxxhash\nDescription: xxHash, inline\nVersion: 0\nCflags: -I${_host_headers} -DXXH_INLINE_ALL\n")
set(ENV{PKG_CONFIG_LIBDIR} "${_pc_dir}:${_deps}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
set(KESTRUNE_HOST_HEADERS ${_host_headers})
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows)  # Findfmt.cmake, Findnlohmann_json.cmake

# GoogleTest from the sources of Debian's libgtest-dev.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

enable_testing()

add_subdirectory(platform)
add_subdirectory(oodle2/core)
# Debian's libstb has no Windows build: its sprintf is compiled here.
file(WRITE ${CMAKE_BINARY_DIR}/stb_sprintf.c "#define STB_SPRINTF_IMPLEMENTATION\n#include <stb_sprintf.h>\n")
add_library(kestrune-stb-sprintf STATIC ${CMAKE_BINARY_DIR}/stb_sprintf.c)
target_include_directories(kestrune-stb-sprintf PRIVATE ${_host_headers}/stb)
target_link_libraries(oodle2 PRIVATE kestrune-stb-sprintf)
add_subdirectory(libs/ravlin-utils)
add_subdirectory(tests/platform)
# Debug information that Wine's dbghelp reads (DWARF 2 to 4; GCC 12 writes 5
# by default), so that the stack trace tests see function names and lines.
# (So it compiles without the shared precompiled header, which has none.)
target_compile_options(platform-tests PRIVATE -gdwarf-4)
set_target_properties(platform-tests PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
add_subdirectory(tests/oodle2)
add_subdirectory(tests/ravlin-utils)

# {fmt} header-only from the host package's headers (cmake/windows/Findfmt.cmake),
# the Vulkan headers from the host's (the loader is opened at run time).
foreach(_header IN ITEMS fmt vulkan vk_video)
  if(NOT EXISTS /usr/include/${_header})
    message(FATAL_ERROR "/usr/include/${_header} is missing: run scripts/setup-deps")
  endif()
  file(CREATE_LINK /usr/include/${_header} ${_host_headers}/${_header} SYMBOLIC)
endforeach()
set(VULKAN_HEADERS_DIR ${_host_headers} CACHE PATH "Vulkan headers (the host's)" FORCE)

# oneTBB, through its own package configuration.
find_package(TBB CONFIG REQUIRED)

# Window tests under Wine: each runs on a virtual display of its own
# (xvfb-run -a), in the Wine prefix wineprefix-gui, whose Wine server the
# test starts with that display and ends (cmake/windows/wine-run.sh,
# KESTRUNE_WINE_DISPLAY); one at a time. A failing test leaves a picture of
# its screen in gui-artefacts/<test>.png of the build folder.
# KESTRUNE_WINDOWS_GUI_TESTS names the window test programs that run.
# KESTRUNE_WINE_GUI_RUN is the command that runs a program there. They run
# one after another, so they start first (a high COST: CTest starts costlier
# tests first when it has no timings of its own yet) and the other tests
# run beside them. The screen is 1280x1024 unless SCREEN gives another size.
set(KESTRUNE_WINE_GUI_COST 1000)
set(KESTRUNE_WINDOWS_GUI_TESTS "" CACHE STRING "Window test programs run under Wine")
set(KESTRUNE_WINE_GUI_RUN ${PROJECT_SOURCE_DIR}/cmake/windows/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix-gui)
function(kestrune_windows_gui_test name)
  cmake_parse_arguments(ARG "" "SCREEN" "COMMAND" ${ARGN})
  if(NOT KESTRUNE_XVFB_RUN)
    message(FATAL_ERROR "xvfb-run is missing: run scripts/setup-deps")
  endif()
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1280x1024)
  endif()
  add_test(NAME ${name} COMMAND ${KESTRUNE_XVFB_RUN} -a -s "-screen 0 ${ARG_SCREEN}x24 -noreset" ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "windows;gui" TIMEOUT 300 RESOURCE_LOCK wine-gui
                       COST ${KESTRUNE_WINE_GUI_COST} ENVIRONMENT "KESTRUNE_WINE_DISPLAY=1;KESTRUNE_WINE_ARTEFACT=${CMAKE_BINARY_DIR}/gui-artefacts/${name}.png")
endfunction()

# Test programs built but not run under Wine (README.md, "Windows"): none.
set(KESTRUNE_WINDOWS_NOT_RUN "" CACHE STRING "Test programs built but not run under Wine")

# The program's resources (its icon).
enable_language(RC)

# The test kit: every area, as on Linux.
add_subdirectory(tests/testkit)

# The other folders, as on Linux.
foreach(_component IN ITEMS libs/ravlin-tesk libs/ravlin-fbx libs/ravlin-model libs/ravlin-animation libs/ravlin-gpu
                            libs/ravlin-threads libs/ravlin-texture libs/ravlin-viewport libs/ravlin-audio native
                            libs/ravlin-app/core libs/ravlin-app/ui libs/ravlin-app/widgets libs/ravlin-app/views
                            libs/ravlin-app/runtime src
                            tests/ravlin-tesk tests/ravlin-fbx tests/ravlin-model tests/ravlin-animation
                            tests/ravlin-gpu tests/ravlin-threads tests/ravlin-texture tests/ravlin-viewport
                            tests/ravlin-audio tests/native tests/kestrune-game tests/kestrune-app tests/kestrune-anim
                            tests/hostile tests/ravlin-app tests/ravlin-app-ui tests/ravlin-app-views
                            tests/ravlin-app-widgets tests/ravlin-app-runtime)
  add_subdirectory(${_component})
endforeach()

# The folders that hold programs built with the rest (each program is
# built in its folder's build folder).
set(_program_dirs "")
function(_kestrune_windows_targets dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    get_target_property(_excluded ${_target} EXCLUDE_FROM_ALL)
    if(_type STREQUAL "EXECUTABLE" AND NOT _excluded)
      get_property(_binary_dir DIRECTORY ${dir} PROPERTY BINARY_DIR)
      list(APPEND _program_dirs ${_binary_dir})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdir IN LISTS _subdirs)
    _kestrune_windows_targets(${_subdir})
  endforeach()
  set(_program_dirs ${_program_dirs} PARENT_SCOPE)
endfunction()
_kestrune_windows_targets(${PROJECT_SOURCE_DIR})

# Every program gets the DLLs it may load beside it: the prefix's, zlib's
# (Debian's libz-mingw-w64-dev) and the toolchain's C++ runtime, which the
# prefix's C++ libraries may use (the project's own programs link theirs
# in).
set(_dlls "")
foreach(_runtime IN ITEMS zlib1.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime} OUTPUT_VARIABLE _path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "The toolchain has no ${_runtime}: run scripts/setup-deps")
  endif()
  list(APPEND _dlls ${_path})
endforeach()
file(GLOB _deps_dlls ${_deps}/bin/*.dll)
list(APPEND _dlls ${_deps_dlls})
list(REMOVE_DUPLICATES _program_dirs)
set(_copies "")
foreach(_dir IN LISTS _program_dirs)
  list(APPEND _copies COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
                      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_dlls} ${_dir})
endforeach()
add_custom_target(kestrune-windows-dlls ALL ${_copies} VERBATIM)

# The folder a Windows user copies, `kestrune` in the build folder, made
# afresh by each build (target kestrune-program): kestrune.exe, its JPEG XR
# helper, the DLLs and each package's copyright file, in
# copyright/<package>/copyright.
set(_shipped ${CMAKE_BINARY_DIR}/kestrune)
add_custom_target(kestrune-windows-folder ALL
                  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_shipped}
                  COMMAND ${CMAKE_COMMAND} -E make_directory ${_shipped}
                  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrune> $<TARGET_FILE:kestrune-jxr-helper> ${_dlls}
                          ${_shipped}
                  COMMAND ${CMAKE_COMMAND} -E copy_directory ${_deps}/share/kestrune-copyright ${_shipped}/copyright
                  VERBATIM)
add_dependencies(kestrune-windows-folder kestrune kestrune-jxr-helper)
kestrune_ship_program(kestrune-windows-folder)
# Every DLL of the folder, and the runtime linked into the programs, with its
# notice (a check on the host: nothing runs under Wine).
add_test(NAME kestrune-windows-copyright
         COMMAND ${CMAKE_COMMAND} -DDIR=${_shipped} -DPREFIX=${_deps}
                 -P ${CMAKE_CURRENT_LIST_DIR}/windows/check-copyright.cmake)
set_tests_properties(kestrune-windows-copyright PROPERTIES LABELS "windows;unit")

# The programs scripts/bench runs under Wine beside their Linux builds
# (bench/windows_parity), with the DLLs they load beside them; built by name
# unless KESTRUNE_BUILD_BENCH is on.
set(KESTRUNE_WINDOWS_DLLS ${_dlls})
if(KESTRUNE_BUILD_BENCH)
  add_subdirectory(bench/windows_parity)
else()
  add_subdirectory(bench/windows_parity ${CMAKE_BINARY_DIR}/bench/windows_parity EXCLUDE_FROM_ALL)
endif()

# What a user runs (kestrune.exe, its helper programs and the libraries in
# them) builds with the release optimisation of the Linux build; the test
# programs, the test kit and GoogleTest compile their own code at -Og,
# which builds in far less time (they test the libraries' code, built as
# it ships).
_kestrune_targets_below(tests _kestrune_test_targets)
_kestrune_targets_in(_kestrune_googletest_targets /usr/src/googletest)
_kestrune_compile_at_og(${_kestrune_test_targets} ${_kestrune_googletest_targets})

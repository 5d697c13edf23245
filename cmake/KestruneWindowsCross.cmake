# The Windows cross build (preset windows-cross, toolchain
# cmake/windows/mingw-w64.cmake): the libraries whose dependencies exist for
# Windows here (the toolchain's, and those of the prefix that
# scripts/windows-deps builds) and their tests, which CTest runs under Wine
# (label windows and the test's own); the libraries whose dependencies are
# missing are compiled against the host's headers. README.md, "Windows",
# lists what is built, run and left out, and why.
find_package(Threads REQUIRED)

# Header-only dependencies come from the host's Debian packages. Each gets a
# folder of links to just its headers: the host's /usr/include itself is
# never searched, or glibc's headers would take the place of mingw-w64's.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_header IN ITEMS xxhash.h xxh3.h nlohmann stb)
  if(NOT EXISTS /usr/include/${_header})
    message(FATAL_ERROR "/usr/include/${_header} is missing: run scripts/setup-deps")
  endif()
  file(CREATE_LINK /usr/include/${_header} ${_host_headers}/${_header} SYMBOLIC)
endforeach()

# pkg-config reads only the descriptions written here, never the host's.
set(_pc_dir ${CMAKE_BINARY_DIR}/pkgconfig)
file(WRITE ${_pc_dir}/stb.pc "Name: stb\nDescription: stb headers\nVersion: 0\nCflags: -I${_host_headers}/stb\n")
# xxHash is used inline: no library to link.
file(WRITE ${_pc_dir}/libxxhash.pc
     "Name: libxxhash\nDescription: xxHash, inline\nVersion: 0\nCflags: -I${_host_headers} -DXXH_INLINE_ALL\n")
set(ENV{PKG_CONFIG_LIBDIR} ${_pc_dir})
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
set(KESTRUNE_HOST_HEADERS ${_host_headers})
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows)  # Findnlohmann_json.cmake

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

# The libraries built from Debian's source packages by scripts/windows-deps,
# which prints the prefix it installed them into (DLLs in bin/, import
# libraries and pkg-config files in lib/, each package's copyright file in
# share/kestrune-copyright/<package>/copyright).
set(KESTRUNE_WINDOWS_DEPS_PREFIX "" CACHE PATH "Prefix of the Windows builds of the dependencies (scripts/windows-deps)")
# The packages taken from the prefix: those whose programs pass under Wine
# so far. The others get stand-ins (below) even when the prefix has them.
set(KESTRUNE_WINDOWS_DEPS_USED "onetbb;libpng;sdl2;imgui;flac;ogg;vorbis;vorbisfile;vorbisenc;libjxr;libturbojpeg"
    CACHE STRING "Packages the Windows build takes from the prefix")
set(_deps ${KESTRUNE_WINDOWS_DEPS_PREFIX})
if(_deps)
  if(NOT IS_DIRECTORY ${_deps})
    message(FATAL_ERROR "KESTRUNE_WINDOWS_DEPS_PREFIX ${_deps} is no folder: run scripts/windows-deps")
  endif()
  get_filename_component(_deps_root ${_deps} DIRECTORY)
endif()
# A build folder configured before with another prefix (scripts/windows-deps
# makes a new one beside the old whenever a package or its build changes),
# with none, or with other packages taken from it: what it found then in
# another prefix, in the toolchain's folder (zlib's import library, which
# the prefix's static library replaces) or among the stand-ins, and every
# pkg-config result, is dropped and found again, so that nothing links the
# old builds or the stand-ins.
set(_deps_seen "${_deps}|${KESTRUNE_WINDOWS_DEPS_USED}")
get_cmake_property(_cached CACHE_VARIABLES)
set(_stale "")
foreach(_variable IN LISTS _cached)
  get_property(_value CACHE ${_variable} PROPERTY VALUE)
  if(_deps)
    string(FIND "${_value}" "${_deps_root}/" _in_root)
    string(FIND "${_value}" "${_deps}" _in_prefix)
    if(_in_root GREATER_EQUAL 0 AND _in_prefix LESS 0)
      list(APPEND _stale ${_variable})
    endif()
  endif()
  string(FIND "${_value}" "${_host_headers}/standin-" _standin)
  if(NOT "${_KESTRUNE_WINDOWS_DEPS_SEEN}" STREQUAL _deps_seen
     AND (_standin GREATER_EQUAL 0 OR _value MATCHES "^/usr/x86_64-w64-mingw32/"))
    list(APPEND _stale ${_variable})
  endif()
endforeach()
if(_stale OR NOT "${_KESTRUNE_WINDOWS_DEPS_SEEN}" STREQUAL _deps_seen)
  list(FILTER _cached INCLUDE REGEX "^__pkg_config_checked_")
  foreach(_variable IN LISTS _stale _cached)
    unset(${_variable} CACHE)
  endforeach()
  if(_stale)
    message(STATUS "Windows dependencies: results found with another prefix dropped")
  endif()
endif()
set(_KESTRUNE_WINDOWS_DEPS_SEEN "${_deps_seen}" CACHE INTERNAL "Prefix and packages the folder was configured with")
if(_deps)
  # Before the toolchain's folder, so that zlib is the prefix's static
  # library, not the toolchain's import library of zlib1.dll.
  list(PREPEND CMAKE_FIND_ROOT_PATH ${_deps})
  set(ENV{PKG_CONFIG_LIBDIR} "${_pc_dir}:${_deps}/lib/pkgconfig")
endif()

# A package the prefix lacks gets a stand-in: a description with the host's
# headers and no library. The libraries that use it still compile (as static
# libraries they link nothing), but no program that needs it is built.
# KESTRUNE_WINDOWS_MISSING lists these packages.
set(KESTRUNE_WINDOWS_MISSING "")
function(_kestrune_windows_package name)
  cmake_parse_arguments(ARG "" "CFLAGS" "LINKS" ${ARGN})
  set(_dir ${_host_headers}/standin-${name})
  if(_deps AND name IN_LIST KESTRUNE_WINDOWS_DEPS_USED AND EXISTS ${_deps}/lib/pkgconfig/${name}.pc)
    # A stand-in of an earlier configure run would hide the prefix's.
    file(REMOVE_RECURSE ${_pc_dir}/${name}.pc ${_dir})
    return()
  endif()
  file(MAKE_DIRECTORY ${_dir})
  foreach(_link IN LISTS ARG_LINKS)
    get_filename_component(_link_name ${_link} NAME)
    file(CREATE_LINK ${_link} ${_dir}/${_link_name} SYMBOLIC)
  endforeach()
  string(REPLACE "@DIR@" ${_dir} _cflags "${ARG_CFLAGS}")
  file(WRITE ${_pc_dir}/${name}.pc "Name: ${name}\nDescription: host headers only\nVersion: 0\nCflags: ${_cflags}\n")
  set(KESTRUNE_WINDOWS_MISSING ${KESTRUNE_WINDOWS_MISSING} ${name} PARENT_SCOPE)
endfunction()

# SDL2's headers with its Windows configuration (cmake/windows/sdl2), copied:
# GCC looks up the includes of a header reached through a link of a system
# folder beside the link's target, where the host's configuration is.
set(_sdl2 ${_host_headers}/sdl2-windows/SDL2)
file(REMOVE_RECURSE ${_sdl2})
file(COPY /usr/include/SDL2/ DESTINATION ${_sdl2} PATTERN "SDL_config.h" EXCLUDE PATTERN "_real_*" EXCLUDE)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/windows/sdl2/SDL_config.h DESTINATION ${_sdl2})
_kestrune_windows_package(sdl2 CFLAGS "-I${_sdl2} -Dmain=SDL_main")
file(GLOB _imgui_headers LIST_DIRECTORIES true /usr/include/imgui/*)
_kestrune_windows_package(imgui CFLAGS "-I@DIR@" LINKS ${_imgui_headers})
_kestrune_windows_package(flac CFLAGS "-I@DIR@" LINKS /usr/include/FLAC)
foreach(_xiph IN ITEMS ogg vorbis vorbisfile vorbisenc)
  _kestrune_windows_package(${_xiph} CFLAGS "-I@DIR@" LINKS /usr/include/ogg /usr/include/vorbis)
endforeach()
file(GLOB _jxr_headers /usr/include/jxrlib/*.h)
_kestrune_windows_package(libjxr CFLAGS "-I@DIR@ -D__ANSI__ -DDISABLE_PERF_MEASUREMENT" LINKS ${_jxr_headers})
file(GLOB _png_headers /usr/include/png*.h)
_kestrune_windows_package(libturbojpeg CFLAGS "-I@DIR@" LINKS /usr/include/turbojpeg.h)
# libpng and oneTBB, found through CMake (cmake/windows/FindPNG.cmake, and
# TBB's own package configuration).
_kestrune_windows_package(libpng CFLAGS "-I@DIR@" LINKS ${_png_headers})
if(_deps AND "onetbb" IN_LIST KESTRUNE_WINDOWS_DEPS_USED)
  find_package(TBB CONFIG QUIET)
endif()
if(NOT TBB_FOUND)
  list(APPEND KESTRUNE_WINDOWS_MISSING onetbb)
  file(CREATE_LINK /usr/include/oneapi ${_host_headers}/oneapi SYMBOLIC)
  file(CREATE_LINK /usr/include/tbb ${_host_headers}/tbb SYMBOLIC)
  add_library(TBB::tbb INTERFACE IMPORTED)
  target_include_directories(TBB::tbb INTERFACE ${_host_headers})
else()
  file(REMOVE ${_host_headers}/oneapi ${_host_headers}/tbb)
endif()
if(KESTRUNE_WINDOWS_MISSING)
  message(STATUS "Windows dependencies compiled against host headers only (no programs that need them): ${KESTRUNE_WINDOWS_MISSING}")
endif()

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

# kestrune_windows_components(PACKAGES ... COMPONENTS ...): adds the folders
# when every named package is in the prefix. When one is missing, only the
# static libraries of the folders outside tests/ are built.
add_custom_target(kestrune-windows-libraries ALL)
function(kestrune_windows_components)
  cmake_parse_arguments(ARG "" "" "PACKAGES;COMPONENTS" ${ARGN})
  set(_complete TRUE)
  foreach(_package IN LISTS ARG_PACKAGES)
    if(_package IN_LIST KESTRUNE_WINDOWS_MISSING)
      set(_complete FALSE)
    endif()
  endforeach()
  foreach(_component IN LISTS ARG_COMPONENTS)
    if(_complete)
      add_subdirectory(${PROJECT_SOURCE_DIR}/${_component} ${CMAKE_BINARY_DIR}/${_component})
      set_property(GLOBAL APPEND PROPERTY KESTRUNE_WINDOWS_COMPLETE ${_component})
    elseif(NOT _component MATCHES "^tests/")
      add_subdirectory(${PROJECT_SOURCE_DIR}/${_component} ${CMAKE_BINARY_DIR}/${_component} EXCLUDE_FROM_ALL)
      get_property(_targets DIRECTORY ${PROJECT_SOURCE_DIR}/${_component} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(_type STREQUAL "STATIC_LIBRARY")
          add_dependencies(kestrune-windows-libraries ${_target})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# Needs nothing beyond the toolchain and the host's headers.
kestrune_windows_components(COMPONENTS libs/ravlin-tesk libs/ravlin-fbx libs/ravlin-model libs/ravlin-animation
                            libs/ravlin-gpu tests/ravlin-tesk tests/ravlin-fbx tests/ravlin-model
                            tests/ravlin-animation tests/ravlin-gpu)
kestrune_windows_components(PACKAGES onetbb COMPONENTS libs/ravlin-threads tests/ravlin-threads)
kestrune_windows_components(PACKAGES onetbb libpng COMPONENTS libs/ravlin-texture libs/ravlin-viewport
                            tests/ravlin-texture tests/ravlin-viewport)
kestrune_windows_components(PACKAGES onetbb flac vorbisfile vorbisenc COMPONENTS libs/ravlin-audio tests/ravlin-audio)
kestrune_windows_components(PACKAGES libjxr COMPONENTS native)
kestrune_windows_components(PACKAGES libjxr libturbojpeg COMPONENTS tests/native)
kestrune_windows_components(PACKAGES onetbb libpng flac vorbisfile sdl2 imgui
                            COMPONENTS libs/ravlin-app/core libs/ravlin-app/ui libs/ravlin-app/widgets
                                       libs/ravlin-app/views libs/ravlin-app/runtime)
kestrune_windows_components(PACKAGES onetbb libpng flac vorbisfile vorbisenc sdl2 imgui libjxr
                            COMPONENTS src tests/kestrune-game tests/kestrune-app tests/kestrune-anim tests/hostile)
# After src/: tests/ravlin-app-ui runs the program when it is built
# (KESTRUNE_WINDOWS_COMPLETE lists the folders built whole).
kestrune_windows_components(PACKAGES onetbb libpng flac vorbisfile sdl2 imgui
                            COMPONENTS tests/ravlin-app tests/ravlin-app-ui tests/ravlin-app-views
                                       tests/ravlin-app-widgets tests/ravlin-app-runtime)

# The folders that hold programs (each program is built in its folder's
# build folder).
set(_program_dirs "")
function(_kestrune_windows_targets dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    get_target_property(_excluded ${_target} EXCLUDE_FROM_ALL)
    get_property(_dir_excluded DIRECTORY ${dir} PROPERTY EXCLUDE_FROM_ALL)
    if(_dir_excluded)
      set(_excluded TRUE)
    endif()
    if(_type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY"
       OR (_excluded AND NOT _type STREQUAL "STATIC_LIBRARY"))
      continue()
    endif()
    if(_type STREQUAL "EXECUTABLE")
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
# in). kestrune.exe also gets each package's copyright file, in
# copyright/<package>/copyright.
set(_dlls "")
foreach(_runtime IN ITEMS zlib1.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime} OUTPUT_VARIABLE _path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
    list(APPEND _dlls ${_path})
  endif()
endforeach()
if(_deps)
  file(GLOB _deps_dlls ${_deps}/bin/*.dll)
  list(APPEND _dlls ${_deps_dlls})
endif()
list(REMOVE_DUPLICATES _program_dirs)
set(_copies "")
foreach(_dir IN LISTS _program_dirs)
  list(APPEND _copies COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
                      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_dlls} ${_dir})
endforeach()
if(TARGET kestrune AND _deps AND IS_DIRECTORY ${_deps}/share/kestrune-copyright)
  get_target_property(_kestrune_dir kestrune BINARY_DIR)
  list(APPEND _copies COMMAND ${CMAKE_COMMAND} -E copy_directory ${_deps}/share/kestrune-copyright
                              ${_kestrune_dir}/copyright)
  # Every DLL shipped beside it, and the runtime linked into it, with its
  # notice (a check on the host: nothing runs under Wine).
  add_test(NAME kestrune-windows-copyright
           COMMAND ${CMAKE_COMMAND} -DDIR=${_kestrune_dir} -DPREFIX=${_deps}
                   -P ${CMAKE_CURRENT_LIST_DIR}/windows/check-copyright.cmake)
  set_tests_properties(kestrune-windows-copyright PROPERTIES LABELS "windows;unit")
endif()
add_custom_target(kestrune-windows-dlls ALL ${_copies} VERBATIM)

# The Windows cross build (preset windows-cross, toolchain
# cmake/windows/mingw-w64.cmake): the libraries whose dependencies exist for
# Windows here and their tests, which CTest runs under Wine (label windows
# and the test's own),
# plus a compile-only check of the Windows code of the libraries that cannot
# be built (kestrune-windows-check). README.md, "Windows", lists what is
# built, run and left out, and why.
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
add_subdirectory(tests/testkit)
add_subdirectory(tests/platform)
# Debug information that Wine's dbghelp reads (DWARF 2 to 4; GCC 12 writes 5
# by default), so that the stack trace tests see function names and lines.
target_compile_options(platform-tests PRIVATE -gdwarf-4)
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

# The libraries that need nothing beyond the toolchain and the host's
# headers, and their tests.
foreach(_component IN ITEMS libs/ravlin-tesk libs/ravlin-fbx libs/ravlin-model libs/ravlin-animation libs/ravlin-gpu
                            tests/ravlin-tesk tests/ravlin-fbx tests/ravlin-model tests/ravlin-animation tests/ravlin-gpu)
  add_subdirectory(${_component})
endforeach()

# kestrune-windows-check: every other source file of the tree with Windows
# code (an `_WIN32` test) is compiled as for Windows, against the host's
# headers of the libraries that have no Windows build here (SDL2 with a
# Windows configuration, Dear ImGui, fmt, Vulkan). The objects are never
# linked. KESTRUNE_WINDOWS_UNCHECKED names the files left out (README.md).
set(KESTRUNE_WINDOWS_UNCHECKED "" CACHE STRING "Sources with Windows code that the Windows check leaves out")
set(_built "")
function(_kestrune_built_sources dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(_sources ${_target} SOURCES)
    foreach(_source IN LISTS _sources)
      cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY ${dir} NORMALIZE)
      list(APPEND _built ${_source})
    endforeach()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdir IN LISTS _subdirs)
    _kestrune_built_sources(${_subdir})
  endforeach()
  set(_built ${_built} PARENT_SCOPE)
endfunction()
_kestrune_built_sources(${PROJECT_SOURCE_DIR})
file(GLOB_RECURSE _candidates ${PROJECT_SOURCE_DIR}/libs/*.cpp ${PROJECT_SOURCE_DIR}/native/*.cpp
     ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/platform/*.cpp
     ${PROJECT_SOURCE_DIR}/oodle2/*.cpp)
set(_checked "")
foreach(_source IN LISTS _candidates)
  file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${_source})
  if(_source IN_LIST _built OR _relative IN_LIST KESTRUNE_WINDOWS_UNCHECKED)
    continue()
  endif()
  file(STRINGS ${_source} _windows REGEX "_WIN32")
  if(_windows)
    list(APPEND _checked ${_source})
  endif()
endforeach()

set(_sdl2 ${_host_headers}/sdl2-windows/SDL2)
file(MAKE_DIRECTORY ${_sdl2})
file(GLOB _sdl2_headers /usr/include/SDL2/*.h)
foreach(_header IN LISTS _sdl2_headers)
  get_filename_component(_name ${_header} NAME)
  if(NOT _name STREQUAL "SDL_config.h")
    file(CREATE_LINK ${_header} ${_sdl2}/${_name} SYMBOLIC)
  endif()
endforeach()
file(CREATE_LINK ${CMAKE_CURRENT_LIST_DIR}/windows/sdl2/SDL_config.h ${_sdl2}/SDL_config.h SYMBOLIC)
foreach(_header IN ITEMS imgui)
  if(EXISTS /usr/include/${_header})
    file(CREATE_LINK /usr/include/${_header} ${_host_headers}/${_header} SYMBOLIC)
  endif()
endforeach()

file(GLOB_RECURSE _include_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/libs/*/include ${PROJECT_SOURCE_DIR}/native/include
     ${PROJECT_SOURCE_DIR}/src/include ${PROJECT_SOURCE_DIR}/tests/testkit/include ${PROJECT_SOURCE_DIR}/tests/testkit/*/include)
list(FILTER _include_dirs INCLUDE REGEX "/include$")
add_library(kestrune-windows-check OBJECT ${_checked})
target_include_directories(kestrune-windows-check PRIVATE ${_include_dirs} ${PROJECT_SOURCE_DIR}/platform/include
                           ${PROJECT_SOURCE_DIR}/oodle2/core/include ${_host_headers} ${_sdl2} ${_host_headers}/imgui)
target_link_libraries(kestrune-windows-check PRIVATE kestrune_options GTest::gmock)
list(LENGTH _checked _count)
message(STATUS "Windows check: ${_count} more source files with Windows code")

# libpng for the Windows cross build: CMake's own module over the prefix of
# scripts/windows-deps; without libpng there, a stand-in with the host's
# headers only (see KestruneWindowsCross.cmake).
if("libpng" IN_LIST KESTRUNE_WINDOWS_MISSING)
  if(NOT TARGET PNG::PNG)
    add_library(PNG::PNG INTERFACE IMPORTED)
    target_include_directories(PNG::PNG INTERFACE ${KESTRUNE_HOST_HEADERS}/standin-libpng)
  endif()
  set(PNG_FOUND TRUE)
else()
  include(${CMAKE_ROOT}/Modules/FindPNG.cmake)
endif()

# {fmt} for the Windows cross build: the host package's headers, used
# header-only (FMT_HEADER_ONLY), from the linked folder
# KestruneWindowsCross.cmake makes.
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  target_include_directories(fmt::fmt INTERFACE ${KESTRUNE_HOST_HEADERS})
  target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
endif()
set(fmt_FOUND TRUE)

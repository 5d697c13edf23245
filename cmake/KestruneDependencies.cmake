# Every dependency is a Debian package installed by scripts/setup-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

if(KESTRUNE_BUILD_TESTS AND NOT KESTRUNE_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KESTRUNE_BUILD_BENCH AND NOT KESTRUNE_FUZZ)
  find_package(benchmark REQUIRED)
endif()

# Cross-compiles for 64-bit Windows with Debian's mingw-w64 GCC (the POSIX
# threads flavour, whose libstdc++ has std::thread and std::mutex). Test
# programs run under Wine through wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kestrune_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kestrune_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kestrune_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_kestrune_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_kestrune_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes are linked in, so that a test program needs no DLL
# beside it (Wine finds none of the toolchain's).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Each build folder has its own Wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)

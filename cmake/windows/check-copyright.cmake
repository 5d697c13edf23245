# Checks the folder a Windows user runs kestrune.exe from: every DLL beside
# the program has the copyright notice of the package it comes from in
# copyright/<package>/copyright, the notices of the toolchain's runtime
# (linked into every program) are there, and each package's notice is the
# dependency prefix's.
#   cmake -DDIR=<kestrune.exe's folder> -DPREFIX=<dependency prefix> -P check-copyright.cmake
set(_copyright ${DIR}/copyright)
set(_failures "")

# The package of each DLL that may be shipped.
set(_package_SDL2.dll libsdl2)
set(_package_libtbb12.dll onetbb)
set(_package_zlib1.dll zlib)
set(_package_libstdc++-6.dll gcc-mingw-w64-x86-64-posix-runtime)
set(_package_libgcc_s_seh-1.dll gcc-mingw-w64-x86-64-posix-runtime)
set(_package_libwinpthread-1.dll mingw-w64-x86-64-dev)

file(GLOB _dlls RELATIVE ${DIR} ${DIR}/*.dll)
foreach(_dll IN LISTS _dlls)
  if(NOT DEFINED _package_${_dll})
    list(APPEND _failures "${_dll}: no package known to hold it, so no copyright notice")
  elseif(NOT EXISTS ${_copyright}/${_package_${_dll}}/copyright)
    list(APPEND _failures "${_dll}: copyright/${_package_${_dll}}/copyright is missing")
  endif()
endforeach()

# The runtime's notices, whether or not its DLLs are shipped: libgcc and
# libstdc++ under the GCC Runtime Library Exception, mingw-w64's
# winpthreads.
foreach(_notice IN ITEMS "gcc-mingw-w64-x86-64-posix-runtime|GCC RUNTIME LIBRARY EXCEPTION"
                         "mingw-w64-x86-64-dev|mingw-w64-libraries/winpthreads")
  string(REPLACE "|" ";" _notice "${_notice}")
  list(GET _notice 0 _package)
  list(GET _notice 1 _text)
  set(_file ${_copyright}/${_package}/copyright)
  if(NOT EXISTS ${_file})
    list(APPEND _failures "copyright/${_package}/copyright is missing")
  else()
    file(READ ${_file} _content)
    string(FIND "${_content}" "${_text}" _at)
    if(_at LESS 0)
      list(APPEND _failures "copyright/${_package}/copyright does not name ${_text}")
    endif()
  endif()
endforeach()

file(GLOB _packages RELATIVE ${PREFIX}/share/kestrune-copyright ${PREFIX}/share/kestrune-copyright/*)
if(NOT _packages)
  list(APPEND _failures "${PREFIX}/share/kestrune-copyright holds no notice")
endif()
foreach(_package IN LISTS _packages)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PREFIX}/share/kestrune-copyright/${_package}/copyright
                          ${_copyright}/${_package}/copyright RESULT_VARIABLE _differs)
  if(_differs)
    list(APPEND _failures "copyright/${_package}/copyright is not the prefix's")
  endif()
endforeach()

if(_failures)
  list(JOIN _failures "\n  " _text)
  message(FATAL_ERROR "beside kestrune.exe:\n  ${_text}")
endif()
list(LENGTH _dlls _count)
message(STATUS "copyright notices of ${_count} DLLs and the runtime beside kestrune.exe")

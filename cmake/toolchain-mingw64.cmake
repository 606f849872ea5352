# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (posix
# thread model, so std::thread and std::mutex work). Everything is linked
# statically: quendor.exe and the test programs need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUENDOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${QUENDOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENDOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${QUENDOR_MINGW_TRIPLE}-windres)

# Only the cross compiler's own sysroot and the dependency prefix (given as
# QUENDOR_WINDOWS_DEPS, see scripts/build-windows-deps.sh) are searched for
# libraries and headers; never the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${QUENDOR_MINGW_TRIPLE})
if(DEFINED QUENDOR_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUENDOR_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${QUENDOR_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Cross-build for 64-bit Windows with MinGW-w64 (posix thread model, for std::thread);
# cmake/mingw-w64-i686.cmake makes it the 32-bit one. Third-party libraries come
# from the static prefix that scripts/build-windows-deps.sh makes:
# -DZERLIN_WIN_PREFIX=<dir>, or the environment variable of the same name, or the
# script's default for the architecture.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT ZERLIN_WIN_TRIPLE)
  set(ZERLIN_WIN_TRIPLE x86_64-w64-mingw32)
endif()
set(_triple ${ZERLIN_WIN_TRIPLE})
if(_triple MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
  set(_default_prefix /var/cache/zerlin-service/mingw32)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(_default_prefix /var/cache/zerlin-service/mingw64)
endif()
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ZERLIN_WIN_PREFIX)
  if(DEFINED ENV{ZERLIN_WIN_PREFIX} AND NOT "$ENV{ZERLIN_WIN_PREFIX}" STREQUAL "")
    set(ZERLIN_WIN_PREFIX "$ENV{ZERLIN_WIN_PREFIX}")
  else()
    set(ZERLIN_WIN_PREFIX ${_default_prefix})
  endif()
endif()
# try_compile projects read this file again: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZERLIN_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${ZERLIN_WIN_PREFIX}" /usr/${_triple})
list(APPEND CMAKE_PREFIX_PATH "${ZERLIN_WIN_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 SP1 is the oldest system served: no header offers the project or its
# dependencies anything newer.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")

# Everything linked in, libstdc++, libgcc and winpthread included, so that the
# executables run under Wine or on a till without DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# No CMAKE_CROSSCOMPILING_EMULATOR: Wine's background processes would hold the
# pipes of build-time runs open. scripts/wine-test.sh runs the tests.

# Cross-build for 32-bit Windows: the 64-bit toolchain file with the i686 compilers.
set(ZERLIN_WIN_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# 32-bit Windows programs (the shipping build) built with mingw-w64 (posix thread model).
# These machines cannot run them: the preset compiles and links only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QV_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

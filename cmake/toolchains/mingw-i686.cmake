# 32-bit Windows programs (the shipping build) built with mingw-w64. These machines cannot run them: the
# preset compiles and links only.
#
# The shipping build must start on Windows XP SP2. The posix thread model links winpthread, whose timing
# code imports kernel32's GetTickCount64 (Vista and later), so this build uses the win32 thread model,
# whose runtime imports only what XP has. That model offers no std::thread, std::mutex or
# std::condition_variable in this GCC: the product and the testkit use none (thread_local works), and the
# test programs that do are built by the win64 preset only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QV_MINGW_TRIPLE i686-w64-mingw32)
set(QV_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The thread model of the GCC runtime: posix unless the toolchain file chose another.
if(NOT QV_MINGW_THREADS)
    set(QV_MINGW_THREADS posix)
endif()
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-${QV_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-${QV_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything is linked with the GCC runtime and the C++ library (and winpthread, in the posix thread
# model) built in, so that our programs and modules load in any prefix or on any machine without mingw's
# runtime DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

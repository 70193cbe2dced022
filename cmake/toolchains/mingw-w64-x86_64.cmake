# Cross-builds for 64-bit Windows with Debian's mingw-w64 and runs the programs it builds (the
# tests, their discovery) through Wine. The -posix compilers: the win32 thread model of GCC 12
# has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOV_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

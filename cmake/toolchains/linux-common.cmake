# What the Linux tool chains for another processor share: TOV_LINUX_TRIPLET names the target.
# The programs the build makes run through TOV_LINUX_EMULATOR where the machine cannot run
# them itself (the tests, their discovery); a program they start (ConsoleHost, the probe's
# child) runs through the kernel's binfmt_misc entry for the processor, which
# scripts/test-linux-arch.sh registers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOV_LINUX_TRIPLET})
# Libraries, headers and packages of the target only: Debian's cross tree, and the prefixes the
# user names (as in mingw-w64-common.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${TOV_LINUX_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TOV_LINUX_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOV_LINUX_EMULATOR})
endif()

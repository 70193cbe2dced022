# Builds for 32-bit x86 Linux with the machine's own GCC and its multilib run time
# (g++-12-multilib), run on the machine itself.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOV_LINUX_TRIPLET i386-linux-gnu)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The kernel's headers (asm/) are the machine's, which serve both sizes: g++-multilib links them
# into /usr/include, and only that package conflicts with the cross compilers of the other
# processors, so the search reaches them here instead.
set(CMAKE_C_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(TOV_CLANG_TARGET_FLAGS -m32 -idirafter /usr/include/x86_64-linux-gnu)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
# Multilib has no tree of its own: the 32-bit libraries sit in the machine's lib32 folders.
set(CMAKE_FIND_ROOT_PATH /)

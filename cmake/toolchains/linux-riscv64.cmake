# Cross-builds for riscv64 Linux with Debian's cross compiler (g++-riscv64-linux-gnu), run under
# qemu-user with Debian's cross tree as the target's root.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(TOV_LINUX_TRIPLET riscv64-linux-gnu)
set(CMAKE_C_COMPILER ${TOV_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOV_LINUX_TRIPLET}-g++)
set(TOV_LINUX_EMULATOR qemu-riscv64 -L /usr/${TOV_LINUX_TRIPLET})
# How clang builds for the target (a test's second compiler), on the same GCC tree.
set(TOV_CLANG_TARGET_FLAGS --target=${TOV_LINUX_TRIPLET})
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)

# Cross-builds for 64-bit Windows with Debian's clang as the compiler, on mingw-w64's headers,
# GCC run time and linker, run through Wine: a second compiler family for the same target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOV_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${TOV_MINGW_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${TOV_MINGW_TRIPLET})
# The mingw-w64 tree is the whole system: without a sysroot Debian's clang also searches the
# machine's /usr/include, whose glibc headers (with multilib ones, libc6-dev-i386) make
# libstdc++ call glibc-only functions such as __libc_single_threaded, and the links fail.
set(CMAKE_SYSROOT /usr/${TOV_MINGW_TRIPLET})
# The binary tools of the target, which the tests read the modules' tables with.
set(CMAKE_OBJDUMP ${TOV_MINGW_TRIPLET}-objdump)

# clang does not take "12-posix" for a GCC version, so it finds neither libstdc++'s headers nor
# its libraries by itself: both come from the GCC of the -posix thread model, whose std::thread
# needs winpthread after them on every link.
execute_process(COMMAND ${TOV_MINGW_TRIPLET}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE tov_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(tov_gcc_dir "${tov_libgcc}" DIRECTORY)
set(CMAKE_CXX_FLAGS_INIT "-isystem ${tov_gcc_dir}/include/c++ -isystem ${tov_gcc_dir}/include/c++/${TOV_MINGW_TRIPLET} -isystem ${tov_gcc_dir}/include/c++/backward")
foreach(kind EXE SHARED MODULE)
  # -pthread puts winpthread after the C++ and GCC run times, where GCC's own driver puts it.
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-L${tov_gcc_dir} -pthread")
endforeach()

#!/usr/bin/env bash
# Builds the library, the example plug-ins, ConsoleHost and the test suite (without the Qt
# programs, the benchmarks and the package tests) for Linux on another processor and runs the
# tests there. Installs what is missing first. These builds check no signatures
# (TOV_SIGNATURES=OFF): Debian 12 has no libcrypto for riscv64, and the machine holds none for
# the other two; the signature code is portable and tested by the machine's own build.
#
#   bash scripts/test-linux-arch.sh i686      32-bit x86 with GCC's multilib, on this machine
#   bash scripts/test-linux-arch.sh aarch64   64-bit Arm, Debian's cross compiler, under qemu-user
#   bash scripts/test-linux-arch.sh riscv64   64-bit RISC-V, likewise
#
# The build goes to build-linux-<arch>, or $TOV_ARCH_BUILD_DIR; Release unless
# TOV_ARCH_BUILD_TYPE says otherwise. Extra arguments go to ctest (-R, -L ...).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

arch="${1:-}"
case "$arch" in
  i686) packages=(g++-12-multilib) ;;
  aarch64 | riscv64) packages=("g++-$arch-linux-gnu" qemu-user qemu-user-binfmt) ;;
  -h | --help | "") sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; [ -n "$arch" ]; exit $? ;;
  *) echo "test-linux-arch.sh: unknown processor $arch (try --help)" >&2; exit 2 ;;
esac
shift
# g++-multilib, the usual name, conflicts with Debian's cross compilers: the versioned package
# brings the same 32-bit run time beside them.
packages+=(googletest cmake ninja-build binutils)
bash "$root/scripts/install-deps.sh" "${packages[@]}"

if [ "$arch" != i686 ]; then
  # Programs that the tests start (ConsoleHost, the probe's children, the mutation tool) run
  # through the kernel's entry for the processor, as on a machine with qemu-user-binfmt set up;
  # a container has to mount and fill the entries itself.
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [ ! -e "$binfmt/qemu-$arch" ]; then
    cat "/usr/lib/binfmt.d/qemu-$arch.conf" >"$binfmt/register"
  fi
  # The target's loader and libraries, for every program of the run and the programs it starts.
  export QEMU_LD_PREFIX="/usr/$arch-linux-gnu"
fi

build="${TOV_ARCH_BUILD_DIR:-$root/build-linux-$arch}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TOV_ARCH_BUILD_TYPE:-Release}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/linux-$arch.cmake" \
  -DTOV_WARNINGS_AS_ERRORS="${TOV_WARNINGS_AS_ERRORS:-OFF}" -DTOV_SIGNATURES=OFF >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"

#!/usr/bin/env bash
# Builds the library, the example plug-ins, ConsoleHost and the test suite (without the Qt
# programs, the benchmarks and the package tests) for Linux on another processor and runs the
# tests there. Installs what is missing first.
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
# The 32-bit build verifies signatures with the i386 libcrypto; the builds under qemu have no
# libcrypto (Debian 12 has none for riscv64) and are made without signatures (no key is ever
# read, no signature trusted; the signing tests are left out).
options=()
case "$arch" in
  i686) packages=(g++-12-multilib libssl-dev:i386 g++ libssl-dev) ;;
  aarch64 | riscv64)
    packages=("g++-$arch-linux-gnu" qemu-user qemu-user-binfmt)
    options=(-DTOV_SIGNATURES=OFF)
    ;;
  -h | --help | "") sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; [ -n "$arch" ]; exit $? ;;
  *) echo "test-linux-arch.sh: unknown processor $arch (try --help)" >&2; exit 2 ;;
esac
shift
# g++-multilib, the usual name, conflicts with Debian's cross compilers: the versioned package
# brings the same 32-bit run time beside them.
packages+=(googletest cmake ninja-build binutils)
if [ "$arch" = i686 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  $sudo dpkg --add-architecture i386
fi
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
fi

build="${TOV_ARCH_BUILD_DIR:-$root/build-linux-$arch}"
if [ "$arch" = i686 ]; then
  # The signing program runs on this machine while the build links (its signed test fixtures):
  # built here, the library and nothing else with it, as for the Windows builds.
  native="$build/native-sign"
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOV_BUILD_TESTS=OFF \
    -DTOV_BUILD_EXAMPLES=OFF -DTOV_BUILD_GUI=OFF -DTOV_BUILD_BENCHMARKS=OFF -DTOV_INSTALL=OFF >/dev/null
  cmake --build "$native" --target tovSign
  options+=(-DTOV_SIGN_PROGRAM="$native/bin/tovSign")
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TOV_ARCH_BUILD_TYPE:-Release}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/linux-$arch.cmake" \
  -DTOV_WARNINGS_AS_ERRORS="${TOV_WARNINGS_AS_ERRORS:-OFF}" "${options[@]}" >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"

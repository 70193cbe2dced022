#!/usr/bin/env bash
# Cross-builds the library, the example plug-ins, ConsoleHost and their tests for Windows with
# mingw-w64 and runs the tests under Wine through ctest. Installs what is missing first.
#
#   bash scripts/test-windows.sh          64-bit (x86_64)
#   bash scripts/test-windows.sh --i686   32-bit; its wine32:i386 upgrades many base packages
#   bash scripts/test-windows.sh --clang  64-bit built by Debian's clang instead of mingw's GCC
#
# CI runs all three. The build goes to build-windows (build-windows-i686), or $TOV_WINDOWS_BUILD_DIR;
# the Wine prefix lives inside it, made afresh when the architecture or Wine changed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

arch=x86_64
toolchain=mingw-w64-x86_64
case "${1:-}" in
  "") ;;
  --i686) arch=i686 toolchain=mingw-w64-i686 ;;
  --clang) toolchain=clang-mingw-w64-x86_64 ;;
  -h | --help) sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "test-windows.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
esac

if [ "$toolchain" = clang-mingw-w64-x86_64 ]; then
  packages=(clang g++-mingw-w64-x86-64-posix wine wine64)
  build="${TOV_WINDOWS_BUILD_DIR:-$root/build-windows-clang}"
elif [ "$arch" = x86_64 ]; then
  packages=(g++-mingw-w64-x86-64-posix wine wine64)
  build="${TOV_WINDOWS_BUILD_DIR:-$root/build-windows}"
else
  packages=(g++-mingw-w64-i686-posix wine wine32:i386)
  build="${TOV_WINDOWS_BUILD_DIR:-$root/build-windows-i686}"
fi
# g++ and libssl-dev: tovSign for this machine, which signs the cross build's signed fixtures.
packages+=(googletest cmake ninja-build binutils g++ libssl-dev)

if [ "$arch" = i686 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  $sudo dpkg --add-architecture i386
fi
bash "$root/scripts/install-deps.sh" "${packages[@]}"

# The signing program runs on this machine while the cross build links: built here, the library
# and nothing else with it.
native="$build/native-sign"
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOV_BUILD_TESTS=OFF \
  -DTOV_BUILD_EXAMPLES=OFF -DTOV_BUILD_GUI=OFF -DTOV_BUILD_BENCHMARKS=OFF -DTOV_INSTALL=OFF >/dev/null
cmake --build "$native" --target tovSign --parallel 6
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain.cmake" -DTOV_SIGN_PROGRAM="$native/bin/tovSign" >/dev/null
cmake --build "$build" --parallel 6

# Quiet on good runs, a missing DLL named; no Mono or Gecko prompt and no crash debugger, so
# that a crashing test fails instead of waiting or passing.
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe=d"
if [ "$arch" = i686 ]; then
  export WINEARCH=win32
  export WINEPREFIX="$build/wine-prefix-32"
fi

# Wine's helper processes inherit the pipes of the first program run in a prefix, and ctest
# would wait for them: make the prefix, keep one server running for the whole run, start the
# helpers with a warm-up program whose output goes nowhere, and end the server on the way out.
trap 'wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1 || true' EXIT
# A prefix fits only the architecture and the Wine packages it was made with: one made for
# 64 bits before wine32 was installed no longer starts ("could not load kernel32.dll").
stamp="arch=$arch $(dpkg-query -W -f='${Package}=${Version} ' wine wine64 wine32:i386 2>/dev/null || true)"
if [ ! -f "$WINEPREFIX/system.reg" ] || [ "$(cat "$WINEPREFIX/tov-prefix-stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  printf '%s\n' "$stamp" >"$WINEPREFIX/tov-prefix-stamp"
fi
wineserver -p
wine cmd.exe /c exit >/dev/null 2>&1 </dev/null || true

# 32-bit Wine now and then ends a test program with an access violation after every test in it
# passed, on its way out of the process (seen in about 1 of 600 runs, never on 64 bits and not
# reproduced in 40 runs of the same program): such a test gets a second run, which a real
# failure fails again.
retry=()
if [ "$arch" = i686 ]; then
  retry=(--repeat until-pass:2)
fi
ctest --test-dir "$build" --output-on-failure --parallel 6 --timeout 300 "${retry[@]}"

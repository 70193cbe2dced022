#!/usr/bin/env bash
# Builds a host and a plug-in against the installed Windows tree the two ways the README shows:
# with the tool chain's g++ and pkg-config alone, and as a CMake project that finds the tree
# through CMAKE_PREFIX_PATH with the project's tool-chain file. Each host runs its plug-in
# through the emulator, and so does the installed ConsoleHost with its default folder.
# Usage: tovPackageWindowsTest.sh BUILD_DIR PROJECT_DIR WORK_DIR CXX TOOLCHAIN EMULATOR
set -euo pipefail
build="$1" project="$2" work="$3" cxx="$4" toolchain="$5" emulator="$6"
rm -rf "$work"
mkdir -p "$work/pkg"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
PKG_CONFIG_PATH=$(find "$work/prefix" -name tov.pc -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH
# The host finds tov.dll (and the shared run time, where the build uses one) beside itself.
cp "$work/prefix/bin/"*.dll "$work/pkg/"

check_run() { # HOST PLUGIN
  local out
  out=$("$emulator" "$1" "$2" "Outside" | tr -d '\r')
  if [ "$out" != "plOutside: Outside -> edistuO" ]; then
    echo "$1 printed: $out" >&2
    exit 1
  fi
}

# The installed ConsoleHost finds the example plug-ins in its default folder.
listing=$("$emulator" "$work/prefix/bin/ConsoleHost.exe" list | tr -d '\r')
for plugin in plDowncase plUpcase plFlip; do
  if ! grep -q "  $plugin  " <<<"$listing"; then
    echo "the installed ConsoleHost listed: $listing" >&2
    exit 1
  fi
done

cd "$work/pkg"
"$cxx" -std=c++17 -shared -o plOutside.dll "$project/plOutside.cpp" $(pkg-config --variable=module_cflags tov-plugin) \
  $(pkg-config --cflags --libs tov-plugin)
"$cxx" -std=c++17 -o hostShared.exe "$project/outsideHost.cpp" $(pkg-config --cflags --libs tov)
"$cxx" -std=c++17 -o hostStatic.exe "$project/outsideHost.cpp" $(pkg-config --cflags --libs tov-static)
for host in hostShared.exe hostStatic.exe; do
  check_run "./$host" plOutside.dll
done

cmake -S "$project" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cp "$work/prefix/bin/"*.dll "$work/cmake/"
check_run "$work/cmake/outsideHost.exe" "$work/cmake/plugins/plOutside.dll"
echo "pkg-config and CMake builds against the installed Windows tree both ran the plug-in"

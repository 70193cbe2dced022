#!/usr/bin/env bash
# Builds a host and a plug-in with nothing but g++ and pkg-config against the installed
# package, the commands of the README's "Without CMake": the module exports exactly the four
# entry points, needs no libtov, and loads in a host bound to libtov.so and in one with the
# library linked in.
# Usage: tovPkgConfigTest.sh BUILD_DIR PROJECT_DIR WORK_DIR
set -euo pipefail
build="$1" project="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name tov.pc -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH="$libdir"
cd "$work"

g++ -std=c++17 -shared -o plOutside.so "$project/plOutside.cpp" $(pkg-config --variable=build_note tov-plugin) \
    $(pkg-config --variable=module_cflags tov-plugin) -fno-gnu-unique $(pkg-config --cflags --libs tov-plugin)
g++ -std=c++17 -o hostShared "$project/outsideHost.cpp" $(pkg-config --cflags --libs tov) \
    -Wl,-rpath,"$(pkg-config --variable=libdir tov)"
g++ -std=c++17 -o hostStatic "$project/outsideHost.cpp" $(pkg-config --cflags --libs tov-static)

# A private header of tov is on no pkg-config include path.
if g++ -std=c++17 -c -o privateInclude.o "$project/privateInclude.cpp" $(pkg-config --cflags tov-static) \
    2>privateInclude.err; then
  echo "a file that includes <platform/tovPlatform.h> compiled against the installed package" >&2
  exit 1
fi
if ! grep -q "platform/tovPlatform.h" privateInclude.err; then
  echo "the private include failed for another reason than a missing header:" >&2
  cat privateInclude.err >&2
  exit 1
fi

# The module carries the build note as tov_add_plugin's do (the note type 0x746f7601).
if ! readelf -n plOutside.so | grep -q "0x746f7601"; then
  echo "the module has no build note:" >&2
  readelf -n plOutside.so >&2
  exit 1
fi

# The static library needs libcrypto on every link; libtov.so brings its own.
if [ "$(pkg-config --print-requires tov-static)" != "libcrypto" ] ||
    [ "$(pkg-config --print-requires-private tov)" != "libcrypto" ]; then
  echo "tov-static.pc requires: $(pkg-config --print-requires tov-static);" \
    "tov.pc requires privately: $(pkg-config --print-requires-private tov)" >&2
  exit 1
fi

exports=$(nm -D --defined-only plOutside.so | awk '{ print $NF }' | sort | tr '\n' ' ')
if [ "$exports" != "tovGetInfo tovInitialize tovRun tovShutdown " ]; then
  echo "the module exports: $exports" >&2
  exit 1
fi
if readelf -d plOutside.so | grep NEEDED | grep -q libtov; then
  echo "the module needs libtov:" >&2
  readelf -d plOutside.so | grep NEEDED >&2
  exit 1
fi
if readelf -d hostStatic | grep NEEDED | grep -q libtov; then
  echo "the static host needs libtov" >&2
  exit 1
fi
for host in hostShared hostStatic; do
  out=$("./$host" "$work/plOutside.so" "Outside")
  if [ "$out" != "plOutside: Outside -> edistuO" ]; then
    echo "$host printed: $out" >&2
    exit 1
  fi
done
echo "pkg-config build: host bound to libtov.so and static host both ran the plug-in"

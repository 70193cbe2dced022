#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ (or $TOV_FUZZ_BUILD_DIR) and runs each for the given number of seconds (30
# unless given): the inspection of a module image, the reading of its needed files and imported
# names, its build notes, the reader of Windows
# modules, the argument list and the plug-in record.
# Any crash, sanitizer report, leak, hang or broken header promise fails the run; the input that
# caused it is kept in build-fuzz/crashes/ (make it a fixture of the ordinary tests). Inputs worth
# keeping gather in build-fuzz/corpus/; the seeds are fuzz/corpus/ and, for the inspection, the
# built example plug-ins and broken copies of one of them; for the Windows reader, the DLLs of a
# Windows build (scripts/test-windows.sh) when there is one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-30}"
jobs="${TOV_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh"
# clang and its fuzzer run time (Debian 12: clang 14), only for fuzzing.
bash "$root/scripts/install-deps.sh" clang-14 libclang-rt-14-dev

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTOV_FUZZ=ON -DTOV_SANITIZE=address,undefined -DTOV_BUILD_TESTS=OFF -DTOV_BUILD_GUI=OFF \
  -DTOV_BUILD_BENCHMARKS=OFF -DTOV_BUILD_EXAMPLES=OFF -DTOV_INSTALL=OFF \
  -DTOV_WARNINGS_AS_ERRORS="${TOV_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$build" --parallel "$jobs"

# The example modules as the ordinary build makes them (plug-ins are built with GCC): those of
# the main build when it has them, else a small build of only them.
plugins="${TOV_BUILD_DIR:-$root/build}/plugins"
if ! ls "$plugins"/*.so >/dev/null 2>&1; then
  cmake -S "$root" -B "$build/modules" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOV_BUILD_TESTS=OFF \
    -DTOV_BUILD_GUI=OFF -DTOV_BUILD_BENCHMARKS=OFF -DTOV_EXAMPLE_DIRS=plugins >/dev/null
  cmake --build "$build/modules" --parallel "$jobs"
  plugins="$build/modules/plugins"
fi

# Seeds of the inspection: every example module, and broken copies of one of them, cut short at
# telling places or with one header field changed (class, byte order, machine, table offsets,
# counts and sizes).
seeds="$build/seeds/module"
rm -rf "$seeds"
mkdir -p "$seeds"
cp "$plugins"/*.so "$seeds/"
module="$(ls "$plugins"/*.so | head -n 1)"
size="$(stat -c %s "$module")"
for length in 16 52 64 120 400 4096 $((size / 2)) $((size - 1)); do
  head -c "$length" "$module" >"$seeds/cut-$length"
done
patch() { # name offset bytes
  cp "$module" "$seeds/$1"
  printf "$3" | dd of="$seeds/$1" bs=1 seek="$2" conv=notrunc status=none
}
patch class-32 4 '\x01'
patch big-endian 5 '\x02'
patch machine-aarch64 18 '\xb7\x00'
patch phoff-huge 32 '\xff\xff\xff\xff\xff\xff\xff\x7f'
patch shoff-huge 40 '\xff\xff\xff\xff\xff\xff\xff\x7f'
patch phentsize-odd 54 '\x20\x00'
patch phnum-huge 56 '\xff\xff'

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$build/crashes"
status=0
windows_modules="${TOV_WINDOWS_BUILD_DIR:-$root/build-windows}"
for entry in module:tovFuzzModuleCheck dependencies:tovFuzzElfDependencies pe:tovFuzzPeReader note:tovFuzzBuildNote \
  args:tovFuzzPluginArgs info:tovFuzzPluginInfo signature:tovFuzzSignatureBlock; do
  name="${entry%%:*}"
  target="${entry#*:}"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  sources=("$root/fuzz/corpus/$name")
  if [ "$name" = module ] || [ "$name" = dependencies ]; then
    sources+=("$seeds")
  fi
  if [ "$name" = pe ] && [ -d "$windows_modules/plugins" ]; then
    sources+=("$windows_modules/plugins")
  fi
  log="$build/$target.log"
  if "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target-" "$corpus" "${sources[@]}" >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "$target: ${seconds} s, ${runs:-?} inputs, no failure"
  else
    status=1
    echo "$target FAILED (inputs kept in $build/crashes/):"
    grep -v '^#' "$log" | tail -n 60
  fi
done
exit $status

#!/usr/bin/env bash
# Builds the plug-ins of the compatibility matrix, as third-party authors build them: GCC and
# clang from the distribution, libc++ where it is installed, each flag that has broken hosts,
# with the build note, without one, and with a note copied from another build. Four builds at a
# time; one that cannot be made here (no clang, no libc++) is left out and named in skipped.txt.
#
#   tovBuildMatrix.sh OUT SOURCE NOTE_SOURCE ARCHIVE VERSION_SCRIPT INCLUDE_DIR...
set -euo pipefail
out="$1" source="$2" note="$3" archive="$4" script="$5"
shift 5
includes=()
for dir in "$@"; do
  includes+=("-I$dir")
done
rm -rf "$out"
mkdir -p "$out/modules" "$out/objects"
: >"$out/skipped.txt"

compile=(-std=c++17 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -ffunction-sections -fdata-sections
  -DTOV_STATIC_DEFINE "${includes[@]}")
link=(-shared -Wl,--version-script="$script" -Wl,--gc-sections -Wl,-z,noseparate-code)

# NAME COMPILER NOTE FLAGS: NOTE is own (the macros' record note and the build note, both
# compiled as the module is), none (a record written by hand and no note) or copied (a record
# by hand and the build note of a plain g++ build).
build() {
  local name="$1" cxx="$2" kind="$3" flags="$4"
  local -a extra=()
  read -r -a extra <<<"$flags"
  local -a undefined=(-Wl,--no-undefined)
  # clang's sanitizers leave their run time to the host process.
  if [[ "$cxx" == clang* && "$flags" == *-fsanitize=* ]]; then
    undefined=()
  fi
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "$name: $cxx is not installed" >>"$out/skipped.txt"
    return 0
  fi
  local -a objects=()
  case "$kind" in
  own)
    "$cxx" "${compile[@]}" "${extra[@]}" -DTOV_MATRIX_NAME="\"$name\"" -c "$source" -o "$out/objects/$name.o"
    "$cxx" "${compile[@]}" "${extra[@]}" -c "$note" -o "$out/objects/$name-note.o"
    objects=("$out/objects/$name.o" "$out/objects/$name-note.o")
    ;;
  none)
    "$cxx" "${compile[@]}" "${extra[@]}" -DTOV_MATRIX_NO_NOTE -DTOV_MATRIX_NAME="\"$name\"" -c "$source" \
      -o "$out/objects/$name.o"
    objects=("$out/objects/$name.o")
    ;;
  copied)
    "$cxx" "${compile[@]}" "${extra[@]}" -DTOV_MATRIX_NO_NOTE -DTOV_MATRIX_NAME="\"$name\"" -c "$source" \
      -o "$out/objects/$name.o"
    g++ "${compile[@]}" -c "$note" -o "$out/objects/$name-note.o"
    objects=("$out/objects/$name.o" "$out/objects/$name-note.o")
    ;;
  esac
  "$cxx" "${link[@]}" "${undefined[@]}" "${extra[@]}" -o "$out/modules/$name.so" "${objects[@]}" "$archive"
}

# A build that cannot be made here (libc++'s headers missing) is named, not failed.
attempt() {
  if ! build "$@" >"$out/objects/$1.log" 2>&1; then
    if [[ "$4" == *-stdlib=libc++* ]]; then
      echo "$1: libc++ is not installed (libc++-14-dev)" >>"$out/skipped.txt"
    else
      cat "$out/objects/$1.log" >&2
      return 1
    fi
  fi
}

# One line per build: name, compiler, note, flags.
matrix() {
  cat <<'EOF'
gcc g++ own -O2
gcc-no-note g++ none -O2
clang clang++-14 own -O2
clang-no-note clang++-14 none -O2
gcc-assertions g++ own -D_GLIBCXX_ASSERTIONS
libcxx clang++-14 own -stdlib=libc++
libcxx-no-note clang++-14 none -stdlib=libc++
libcxx-copied-note clang++-14 copied -stdlib=libc++
old-abi g++ own -D_GLIBCXX_USE_CXX11_ABI=0
old-abi-no-note g++ none -D_GLIBCXX_USE_CXX11_ABI=0
old-abi-copied-note g++ copied -D_GLIBCXX_USE_CXX11_ABI=0
debug g++ own -D_GLIBCXX_DEBUG
debug-no-note g++ none -D_GLIBCXX_DEBUG
debug-copied-note g++ copied -D_GLIBCXX_DEBUG
asan g++ own -fsanitize=address
asan-no-note g++ none -fsanitize=address
clang-asan clang++-14 own -fsanitize=address
tsan g++ own -fsanitize=thread
tsan-no-note g++ none -fsanitize=thread
ubsan g++ own -fsanitize=undefined
clang-ubsan clang++-14 own -fsanitize=undefined
pack-struct g++ own -fpack-struct=4
pack-struct-no-note g++ none -fpack-struct=4
static-runtime g++ own -static-libstdc++ -static-libgcc
static-runtime-no-note g++ none -static-libstdc++ -static-libgcc
static-libstdcxx g++ own -static-libstdc++
static-libgcc g++ own -static-libgcc
EOF
}

status=0
pids=()
while read -r name cxx kind flags; do
  attempt "$name" "$cxx" "$kind" "$flags" &
  pids+=($!)
  if [ ${#pids[@]} -ge 4 ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done < <(matrix)
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
# The folder a scan takes whole: all but the build that crashes whoever loads it.
mkdir -p "$out/scan"
cp "$out"/modules/*.so "$out/scan/"
rm -f "$out/scan/pack-struct-no-note.so"
exit $status

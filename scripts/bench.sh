#!/usr/bin/env bash
# Builds the library and its benchmarks in Release and runs them: every measure beside its
# hand-written equivalent and the table of ratios; the scan table, tov against the raw loader
# loop and Qt's loader at each of TOV_BENCH_SIZES modules (1000,5000,10000,20000; empty leaves
# it out), TOV_BENCH_SAMPLES fresh processes per side and size (5,5,5,3: one number per size,
# the last for the sizes beyond), on the program's Qt module and again on the plain no-op module,
# with Boost.DLL's side as well (the script installs Boost's filesystem library for it), and its
# picture; then the cost of one loaded module and every operation of one server with
# TOV_BENCH_SCALE modules (20000; 0 leaves it out); then the deterministic counts per module of
# the checked scan against the raw loop on both modules: instructions (valgrind's callgrind),
# system calls (strace) and heap blocks (valgrind's memcheck), from the difference between
# TOV_BENCH_COUNT_MODULES (250; 0 leaves the counts out) and twice as many. TOV_BENCH_CPUS
# (for example 10-13) pins every measured process to those cores with taskset. Extra arguments
# go to the benchmark program (for example --benchmark_filter=pair). Last, the watcher's benchmark
# (tovWatchBenchmarks): a renamed-in build to its first run, and the idle cost; last, signed
# modules scanned with the policy require against off.
#
# The picture (cost per module against the number of modules, drawn by gnuplot) goes to
# TOV_BENCH_PICTURE, by default scan-scale.png in the build folder; the README's picture is
#   TOV_BENCH_PICTURE=docs/scan-scale.png bash scripts/bench.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BENCH_BUILD_DIR:-$root/build-bench}"
sizes="${TOV_BENCH_SIZES-1000,5000,10000,20000}"
samples="${TOV_BENCH_SAMPLES:-5,5,5,3}"
count_modules="${TOV_BENCH_COUNT_MODULES:-250}"
pin=()
if [ -n "${TOV_BENCH_CPUS:-}" ]; then
  pin=(taskset -c "$TOV_BENCH_CPUS")
fi
picture="${TOV_BENCH_PICTURE:-$build/scan-scale.png}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-deps.sh" gnuplot-nox strace valgrind libboost-filesystem-dev
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOV_BUILD_GUI=OFF -DTOV_BUILD_TESTS=OFF -DTOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --parallel "${TOV_JOBS:-$(nproc)}" --target tovBenchmarks tovWatchBenchmarks
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
if [ ${#pin[@]} -gt 0 ]; then
  echo "Pinned to cores $TOV_BENCH_CPUS (taskset): $("${pin[@]}" nproc) of them"
fi

# Each module takes 3 mappings; the program skips (and names) every size that does not fit
# the system's limit. This script does not change the system.
largest=$(tr ',' '\n' <<<"$sizes" | sort -n | tail -1)
max_maps=$(cat /proc/sys/vm/max_map_count)
if [ -n "$largest" ] && [ $((largest * 3 + 1000)) -gt "$max_maps" ]; then
  echo "vm.max_map_count is $max_maps: $largest modules need about $((largest * 3 + 200)) mappings."
  echo "Raise the limit (as root) to measure every size: sysctl -w vm.max_map_count=262144"
fi

# Repetitions in random order, so that a busy moment of the machine falls on every measure
# alike; the table takes the medians.
data="$build/scan-scale.dat"
plain_data="$build/scan-scale-plain.dat"
rm -f "$data" "$plain_data"
"${pin[@]}" "$build/bin/tovBenchmarks" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
  --tov-modules=1000 --tov-scale="${TOV_BENCH_SCALE:-20000}" \
  --tov-scan-sizes="$sizes" --tov-scan-samples="$samples" --tov-scan-data="$data" \
  --tov-scan-plain-data="$plain_data" "$@"

# The counts per module: the same children as the scan table's, on count_modules and twice as
# many links to separate copies, so that what a process does once cancels out.
count_per_module() { # tool side folder-small folder-large
  local tool=$1 side=$2 small=$3 large=$4 value_small value_large
  value_small=$(count_once "$tool" "$side" "$small")
  value_large=$(count_once "$tool" "$side" "$large")
  awk -v a="$value_small" -v b="$value_large" -v n="$count_modules" 'BEGIN { printf "%.1f", (b - a) / n }'
}
count_once() { # tool side folder
  local tool=$1 side=$2 folder=$3 out
  out=$(mktemp)
  case $tool in
    instructions)
      "${pin[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$build/bin/tovBenchmarks" --tov-child="scan-$side" "$folder" >/dev/null 2>"$out"
      awk '/Collected :/ { print $NF }' "$out" ;;
    syscalls)
      "${pin[@]}" strace -f -c -o "$out" "$build/bin/tovBenchmarks" --tov-child="scan-$side" "$folder" >/dev/null
      awk '$NF == "total" { print $4 }' "$out" ;;
    heap)
      "${pin[@]}" valgrind --tool=memcheck --leak-check=no \
        "$build/bin/tovBenchmarks" --tov-child="scan-$side" "$folder" >/dev/null 2>"$out"
      awk '/total heap usage:/ { gsub(",", "", $5); print $5 }' "$out" ;;
  esac
  rm -f "$out"
}
if [ "$count_modules" -gt 0 ]; then
  echo
  echo "Deterministic counts per module (the difference between $count_modules and $((count_modules * 2))"
  echo "links to separate copies, fresh processes; the loader's own work included):"
  echo
  echo "| module | measure | tov | raw loop | tov / raw |"
  echo "|---|---|---|---|---|"
  for module in "$build/benchmarks/fixtures/bmQtNoop.so" "$build/benchmarks/fixtures/bmNoop.so"; do
    [ -f "$module" ] || continue
    work=$(mktemp -d)
    mkdir "$work/copies" "$work/small" "$work/large"
    for ((i = 0; i < count_modules * 2; i++)); do
      name=$(printf 'm%05d.so' "$i")
      cp "$module" "$work/copies/$name"
      ln -s "$work/copies/$name" "$work/large/$name"
      if [ "$i" -lt "$count_modules" ]; then ln -s "$work/copies/$name" "$work/small/$name"; fi
    done
    for measure in instructions syscalls heap; do
      tov=$(count_per_module "$measure" tov "$work/small" "$work/large")
      raw=$(count_per_module "$measure" raw "$work/small" "$work/large")
      label=$measure
      case $measure in syscalls) label="system calls" ;; heap) label="heap blocks" ;; esac
      echo "| $(basename "$module") | $label | $tov | $raw | $(awk -v a="$tov" -v b="$raw" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }') |"
    done
    rm -rf "$work"
  done
fi

# The watcher: a build renamed into the folder to its first successful run, at the default
# settle time, beside the same by hand; and the watcher's idle cost.
echo
"${pin[@]}" "$build/bin/tovWatchBenchmarks" --tov-idle-seconds=2

if [ -s "$data" ]; then
  mkdir -p "$(dirname "$picture")"
  gnuplot <<EOF
set terminal pngcairo size 960,640 font "sans,11"
set output "$picture"
set datafile missing "-"
set title "Scan, inspect, load and initialise every module of a folder (median of fresh processes, $(date -u +%Y-%m-%d))"
set xlabel "modules in the folder"
set ylabel "cost per module (microseconds)"
set xrange [0:*]
set yrange [0:*]
set grid
set key below vertical Left reverse
plot "$data" using 1:2 with linespoints lw 2 pt 7 title "Qt module, tov: LoadAllPlugins (checked)", \
     "$data" using 1:3 with linespoints lw 2 pt 5 title "Qt module, raw loop: dlopen + dlsym + tovInitialize (unchecked)", \
     "$data" using 1:4 with linespoints lw 2 pt 9 title "Qt module, Qt: QPluginLoader metaData() + load() (checked)", \
     "$data" using 1:5 with linespoints lw 2 pt 11 title "Qt module, Boost.DLL: shared_library (unchecked)", \
     "$plain_data" using 1:2 with linespoints lw 2 dt 2 pt 6 title "plain module, tov", \
     "$plain_data" using 1:3 with linespoints lw 2 dt 2 pt 4 title "plain module, raw loop"
EOF
  echo "Picture of the scan table: $picture"
fi

# Signed modules: 1,000 signed copies scanned with the policy require against off, the first
# time and again, and the check's cost per megabyte of module.
cmake --build "$build" --parallel "${TOV_JOBS:-$(nproc)}" --target tovSignatureBenchmarks
"$build/bin/tovSignatureBenchmarks" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --tov-modules=1000

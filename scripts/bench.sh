#!/usr/bin/env bash
# Builds the library and its benchmarks in Release and runs them: every measure beside its
# hand-written equivalent and the table of ratios; the scan table, tov against the raw loader
# loop and Qt's loader at each of TOV_BENCH_SIZES modules (1000,5000,10000,20000; empty leaves
# it out), TOV_BENCH_SAMPLES fresh processes per side and size (3), and its picture; then the
# cost of one loaded module and every operation of one server with TOV_BENCH_SCALE modules
# (20000; 0 leaves it out); last, signed modules scanned with the policy require against off.
# Extra arguments go to the benchmark program (for example
# --benchmark_filter=pair).
#
# The picture (cost per module against the number of modules, drawn by gnuplot) goes to
# TOV_BENCH_PICTURE, by default scan-scale.png in the build folder; the README's picture is
#   TOV_BENCH_PICTURE=docs/scan-scale.png bash scripts/bench.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BENCH_BUILD_DIR:-$root/build-bench}"
sizes="${TOV_BENCH_SIZES-1000,5000,10000,20000}"
picture="${TOV_BENCH_PICTURE:-$build/scan-scale.png}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-deps.sh" gnuplot-nox
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOV_BUILD_GUI=OFF -DTOV_BUILD_TESTS=OFF -DTOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --parallel "${TOV_JOBS:-$(nproc)}" --target tovBenchmarks
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"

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
rm -f "$data"
"$build/bin/tovBenchmarks" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
  --tov-modules=1000 --tov-scale="${TOV_BENCH_SCALE:-20000}" \
  --tov-scan-sizes="$sizes" --tov-scan-samples="${TOV_BENCH_SAMPLES:-3}" --tov-scan-data="$data" "$@"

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
plot "$data" using 1:2 with linespoints lw 2 pt 7 title "tov: LoadAllPlugins (checked)", \
     "$data" using 1:3 with linespoints lw 2 pt 5 title "raw loop: dlopen + dlsym + tovInitialize (unchecked)", \
     "$data" using 1:4 with linespoints lw 2 pt 9 title "Qt: QPluginLoader metaData() + load() (checked)"
EOF
  echo "Picture of the scan table: $picture"
fi

# Signed modules: 1,000 signed copies scanned with the policy require against off, the first
# time and again, and the check's cost per megabyte of module.
cmake --build "$build" --parallel "${TOV_JOBS:-$(nproc)}" --target tovSignatureBenchmarks
"$build/bin/tovSignatureBenchmarks" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --tov-modules=1000

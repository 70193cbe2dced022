#!/usr/bin/env bash
# Builds the library and its benchmarks in Release and runs them: every measure beside its
# hand-written equivalent, then the table of ratios, the cost of one loaded module, and one
# server with many modules (TOV_BENCH_SCALE modules, 20000 by default; 0 leaves it out).
# Extra arguments go to the benchmark program (for example --benchmark_filter=pair).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BENCH_BUILD_DIR:-$root/build-bench}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOV_BUILD_GUI=OFF -DTOV_BUILD_TESTS=OFF -DTOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --parallel "${TOV_JOBS:-$(nproc)}" --target tovBenchmarks
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
# Repetitions in random order, so that a busy moment of the machine falls on every measure
# alike; the table takes the medians.
exec "$build/bin/tovBenchmarks" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
  --tov-modules=1000 --tov-scale="${TOV_BENCH_SCALE:-20000}" "$@"

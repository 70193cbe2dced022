#!/usr/bin/env bash
# Builds the whole suite with the given sanitizers in a folder of its own and runs it; any
# sanitizer report fails the run. For CI, and by hand:
#   bash scripts/ci-sanitize.sh address,undefined     # into build-address-undefined/
#   bash scripts/ci-sanitize.sh thread                # into build-thread/
# The build folder can be given as a second argument. TOV_JOBS limits the parallel jobs;
# TOV_WARNINGS_AS_ERRORS=ON (as CI sets it) makes warnings errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize="${1:?which sanitizers: address,undefined or thread}"
build="${2:-$root/build-${sanitize//,/-}}"
jobs="${TOV_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOV_SANITIZE="$sanitize" \
  -DTOV_WARNINGS_AS_ERRORS="${TOV_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$build" --parallel "$jobs"

# Every finding ends the test that made it, with the sanitizer's exit code: AddressSanitizer
# and LeakSanitizer 1, UndefinedBehaviorSanitizer through halt_on_error, ThreadSanitizer 66.
# The GUI test programs drop only ThreadSanitizer's reports about Qt's own memory
# (tests/tsan/tovQtRaceFilter.cpp).
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900

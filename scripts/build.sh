#!/usr/bin/env bash
# Configures and builds the whole project into ./build (or $TOV_BUILD_DIR). Warnings stay
# warnings unless TOV_WARNINGS_AS_ERRORS=ON (as CI sets it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOV_WARNINGS_AS_ERRORS="${TOV_WARNINGS_AS_ERRORS:-OFF}" "$@" >/dev/null
cmake --build "$build" --parallel

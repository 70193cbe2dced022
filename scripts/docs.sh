#!/usr/bin/env bash
# Writes the HTML API reference of the public headers with Doxygen to build/docs/html (or
# $TOV_BUILD_DIR/docs/html); fails on any Doxygen warning, such as a public name without
# documentation.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh" doxygen cmake ninja-build
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target docs
echo "API reference: $build/docs/html/index.html"

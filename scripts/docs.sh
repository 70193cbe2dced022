#!/usr/bin/env bash
# Writes the HTML API reference of the public headers with Doxygen to build/docs/html (or
# $TOV_BUILD_DIR/docs/html); fails on any Doxygen warning, such as a public name without
# documentation. With --pictures it also writes docs/reference-main.png (the main page, this
# README) and docs/reference-class.png (a class page with its example) with a headless Chromium.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh" doxygen cmake ninja-build
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target docs
echo "API reference: $build/docs/html/index.html"
if [ "${1:-}" = "--pictures" ]; then
  bash "$root/scripts/install-deps.sh" chromium
  shoot() { # PAGE PICTURE HEIGHT
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size="1100,$3" \
      --screenshot="$root/docs/$2" "file://$build/docs/html/$1" 2>/dev/null
    echo "Wrote docs/$2"
  }
  shoot index.html reference-main.png 1400
  shoot classTOV_1_1tvcPluginArgs.html reference-class.png 1700
fi

#!/usr/bin/env bash
# Builds the workbench and writes a picture of its dialog after "Load all plugins" and a chain
# run (plFlip, then plUpcase) to docs/workbench.png, or to the path given. No display is needed:
# the dialog is drawn off screen and grabbed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
picture="${1:-$root/docs/workbench.png}"
cmake -S "$root" -B "$build" -G Ninja -DTOV_BUILD_GUI=ON -DTOV_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target workbench_screenshot --parallel
mkdir -p "$(dirname "$picture")"
QT_QPA_PLATFORM=offscreen "$build/bin/workbench_screenshot" "$picture" >/dev/null
echo "Wrote $picture"

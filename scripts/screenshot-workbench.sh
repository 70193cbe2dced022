#!/usr/bin/env bash
# Builds the workbench and writes two pictures of its dialog: after "Load plugins from path" on
# a folder of its own and then "Load all plugins" to docs/workbench.png, and after a chain run (plFlip, then plUpcase) and "Load plugin" on a text
# file to docs/workbench-refused.png, or to the two paths given. No display is needed: the dialog
# is drawn off screen and grabbed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
picture="${1:-$root/docs/workbench.png}"
refused="${2:-$root/docs/workbench-refused.png}"
cmake -S "$root" -B "$build" -G Ninja -DTOV_BUILD_GUI=ON -DTOV_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target workbench_screenshot --parallel
mkdir -p "$(dirname "$picture")" "$(dirname "$refused")"
QT_QPA_PLATFORM=offscreen "$build/bin/workbench_screenshot" "$picture" "$refused" >/dev/null
echo "Wrote $picture and $refused"

#!/usr/bin/env bash
# Builds ThreadHost and saves docs/threadhost.png: the dialog while Stop waits for ten workers
# on plFlipSlow, still painting, with the live count and "Stopping...".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
picture="${1:-$root/docs/threadhost.png}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOV_BUILD_GUI=ON -DTOV_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target ThreadHostScreenshot plFlipSlow
mkdir -p "$(dirname "$picture")"
# No display needed: the dialog is drawn off screen and grabbed.
QT_QPA_PLATFORM=offscreen "$build/bin/ThreadHostScreenshot" "$picture"
echo "Saved $picture"

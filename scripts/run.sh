#!/usr/bin/env bash
# Installs what is missing, builds everything and opens the workbench on the example
# plug-ins. Without a display it runs the example plug-ins as a chain on the console.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/bin/DemoHostDll" ]; then
  exec "$build/bin/DemoHostDll"
fi
echo "No display found: running the example plug-ins as a chain on the console instead."
if [ -x "$build/bin/ConsoleHost" ]; then
  # What the plug-ins print themselves (the greeters' lines) arrives on standard error.
  "$build/bin/ConsoleHost" list
  echo
  echo "plUpcase, then plFlip, over \"Hello, Plug-in World!\":"
  exec "$build/bin/ConsoleHost" run "Hello, Plug-in World!" plUpcase plFlip
fi
echo "ConsoleHost is not built yet." >&2
exit 1

#!/usr/bin/env bash
# Installs what is missing, builds what the demo needs (the library, the example plug-ins and
# the programs; not the tests or benchmarks, which scripts/test.sh builds) and opens the
# workbench on the example plug-ins. Without a display it runs the example plug-ins as a chain
# on the console instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
echo "Building the library, the example plug-ins and the programs into $build ..."
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOV_WARNINGS_AS_ERRORS="${TOV_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$build" --target tov_examples --parallel

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/bin/DemoHostDll" ]; then
  echo "Opening the workbench ($build/bin/DemoHostDll); Plugins > Load all plugins loads the examples."
  exec "$build/bin/DemoHostDll"
fi
echo "No display found: running the example plug-ins as a chain on the console instead."
if [ -x "$build/bin/ConsoleHost" ]; then
  echo "ConsoleHost list describes every example plug-in from its build note without loading it;"
  echo "plGreeterNoMacros has none on purpose, so it is loaded in a child process to ask it, and"
  echo "run loads only the plug-ins it names. The greeters print a line when they are initialised and"
  echo "one when they are shut down (on standard error): that is their job, not an error."
  echo
  "$build/bin/ConsoleHost" list
  echo
  echo "plUpcase, then plFlip, over \"Hello, Plug-in World!\":"
  exec "$build/bin/ConsoleHost" run "Hello, Plug-in World!" plUpcase plFlip
fi
echo "ConsoleHost is not built yet." >&2
exit 1

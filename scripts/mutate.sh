#!/usr/bin/env bash
# Damages the example plug-ins at random for the given number of seconds (1200 unless given)
# and loads every copy in a forked child that inspects it, loads it and calls its entry points;
# prints how many the inspection refused, how many loaded (or were refused by the loader)
# cleanly, and how many crashed the loader or crashed in the module's own code. Uses the build
# in ./build (or $TOV_BUILD_DIR), building the tool if needed; TOV_MUTATE_WORKERS (4 unless
# set, at most 6) children run at a time. Copies that crashed the loader are kept in
# <build>/mutation-kept/ with what was done to them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
seconds="${1:-1200}"
if [ ! -x "$build/bin/tovMutateModules" ]; then
  bash "$root/scripts/build.sh"
fi
cmake --build "$build" --target tovMutateModules >/dev/null
rm -rf "$build/mutation-kept"
# The loader's trace, which the tool reads, goes to each child's own log.
exec "$build/bin/tovMutateModules" --seconds "$seconds" --workers "${TOV_MUTATE_WORKERS:-4}" \
  --seed "${TOV_MUTATE_SEED:-$(date +%s)}" --keep "$build/mutation-kept" "$build"/plugins/pl*.so 2>/dev/null

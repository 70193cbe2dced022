#!/usr/bin/env bash
# Refreshes the README's compatibility table from the one the matrix test wrote in the last run
# (tests/compat in the build folder, $TOV_BUILD_DIR or ./build): run the test first
# (ctest -L compat), then this, and review the change.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOV_BUILD_DIR:-$root/build}"
table="$build/tests/compat/matrix/verdicts.md"
if [ ! -f "$table" ]; then
  echo "no table at $table: run ctest --test-dir $build -L compat first" >&2
  exit 1
fi
python3 - "$root/README.md" "$table" <<'PY'
import sys
readme, table = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
begin = "<!-- compatibility matrix: begin -->\n"
end = "<!-- compatibility matrix: end -->"
a, b = text.index(begin) + len(begin), text.index(end)
open(readme, "w", encoding="utf-8").write(text[:a] + open(table, encoding="utf-8").read() + text[b:])
PY
echo "README.md: the compatibility table refreshed from $table"

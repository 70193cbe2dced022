#!/usr/bin/env bash
# Builds and tests tov's Conan 2 package from the recipe at the top of the tree (conanfile.py,
# test_package/): installs python3-venv and python3-pip with apt-get when missing, Conan 2 with
# pip into a virtual environment of the build folder, then runs `conan create` with a Conan home
# of its own, every remote removed and the profile detected from the machine's compiler, so
# that nothing is fetched: the recipe requires nothing.
#   bash scripts/conan.sh              into build-conan/ (TOV_CONAN_DIR chooses another folder)
# Exits 0 with a message, building nothing, when pip cannot reach a package index to install
# Conan (TOV_CONAN_REQUIRED=1 makes that a failure, TOV_CONAN_UNAVAILABLE_EXIT another code).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${TOV_CONAN_DIR:-$root/build-conan}"
bash "$root/scripts/install-deps.sh" python3-venv python3-pip
mkdir -p "$work"
conan="$(command -v conan || true)"
if [ -z "$conan" ] || ! "$conan" --version | grep -q "^Conan version 2\."; then
  if [ ! -x "$work/venv/bin/conan" ]; then
    /usr/bin/python3 -m venv "$work/venv"
    if ! "$work/venv/bin/pip" install --quiet --retries 1 --timeout 10 "conan>=2.0,<3"; then
      echo "conan.sh: pip could not install Conan 2 (no package index reachable): the Conan package is not built" >&2
      rm -rf "$work/venv"
      [ "${TOV_CONAN_REQUIRED:-0}" = 1 ] && exit 1
      exit "${TOV_CONAN_UNAVAILABLE_EXIT:-0}"
    fi
  fi
  conan="$work/venv/bin/conan"
fi
export CONAN_HOME="$work/home"
"$conan" profile detect --force >/dev/null
for remote in $("$conan" remote list --format=json | python3 -c 'import json,sys; print(" ".join(r["name"] for r in json.load(sys.stdin)))'); do
  "$conan" remote remove "$remote"
done
"$conan" create "$root" --build=missing -s build_type=Release -s compiler.cppstd=17

#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, skipping those already present.
#
#   bash scripts/install-deps.sh              the packages of the build and the test suite
#   bash scripts/install-deps.sh PACKAGE...   only the packages named (the other scripts' extras)
set -euo pipefail

packages=(
  g++ cmake ninja-build binutils           # compiler, build system, nm/readelf for the tests
  libgtest-dev libbenchmark-dev            # GoogleTest and Google Benchmark
  libssl-dev                               # libcrypto, which verifies (and tovSign makes) signatures
  qt6-base-dev libgl-dev                   # the Qt 6 Widgets host programs
  xvfb xauth                               # a display for the screenshots and the run command
  pkgconf dpkg-dev file git                # the pkg-config, Debian package and FetchContent tests
  clang-14                                 # a plug-in built by another compiler than the host
  libc++-14-dev libc++abi-14-dev           # the compatibility matrix builds libc++ plug-ins
  lintian                                  # the Debian package test checks the packages with it
  doxygen                                  # the API reference, and the test that it is complete
  python3 python3-jsonschema               # ConsoleHost's JSON checked against its schema
)

if [ $# -gt 0 ]; then
  packages=("$@")
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

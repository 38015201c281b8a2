#!/usr/bin/env bash
# Installs every Debian package that the host build, the chip build, the web build (Emscripten,
# with Node for its tools and Chromium for the page's tests), the tests (clang and libFuzzer for
# the fuzz targets), the simulator and the coverage reports (scripts/coverage.sh) need,
# and the compiler cache that every build after the first draws on.
# Safe to run again: packages already present are skipped quickly.
# Works as root or through sudo; never prompts.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi libstdc++-arm-none-eabi-picolibc
  libgtest-dev libgmock-dev libbenchmark-dev
  libunicorn-dev libelf-dev libdw-dev
  librapidcheck-dev
  libsdl2-dev libcli11-dev libfmt-dev libpng-dev libgif-dev libstb-dev libxml2-dev
  sigrok-cli gdb-multiarch
  gcovr lcov python3 python3-dev pybind11-dev python3-pybind11 python3-pytest
  clang libfuzzer-14-dev
  emscripten nodejs node-acorn chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

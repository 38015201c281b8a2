#!/usr/bin/env bash
# scripts/sim.sh configures and builds on every start; with nothing changed since the last
# build, that must build nothing (a configure writes its generated files only when their text
# changes). Usage: start_builds_nothing.sh BUILD_DIR
set -euo pipefail
cmake "$1" >/dev/null
out=$(cmake --build "$1" --target pelkin-sim pelkin_fw -- -n -d explain 2>&1)
if [[ "$out" != *"no work to do"* ]]; then
  echo "a second start would build:"
  echo "$out"
  exit 1
fi

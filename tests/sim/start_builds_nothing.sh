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
# The firmware built for the PC runs without the emulator: starting it builds none of Emu/,
# whose engine is a module built and opened only for --engine emu.
emu=$(cd "$1" && ninja -t inputs Sim/pelkin-sim pelkin_fw | grep -E '(^|/)Emu/' || true)
if [[ -n "$emu" ]]; then
  echo "starting the firmware built for the PC would build the emulator:"
  echo "$emu" | head -20
  exit 1
fi

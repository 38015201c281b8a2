#!/usr/bin/env bash
# Installs what is missing, builds the simulator with the firmware for the PC, and starts it.
# Every argument goes to pelkin-sim, e.g.  scripts/sim.sh --ui terminal --colour yellow
# File names given to pelkin-sim are taken from the folder you run this from.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
(
  cd "$root"
  cmake --preset host >/dev/null
  cmake --build --preset host --target pelkin-sim pelkin_fw -j "$(nproc 2>/dev/null || echo 2)"
) >&2

exec "$root/build/host/Sim/pelkin-sim" "$@"

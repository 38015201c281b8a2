#!/usr/bin/env bash
# Installs what is missing, builds the simulator with the firmware for the PC, and starts it.
# With --engine emu it builds the chip image too (the chip preset), unless --firmware names an
# image. Every argument goes to pelkin-sim, e.g.  scripts/sim.sh --ui terminal --colour yellow
# File names given to pelkin-sim are taken from the folder you run this from.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

engine=native
firmware=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --engine) engine="${args[i + 1]:-}" ;;
    --engine=*) engine="${args[i]#--engine=}" ;;
    --firmware | --firmware=*) firmware=given ;;
  esac
done

"$root/scripts/install-deps.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
(
  cd "$root"
  if [ "$engine" = emu ] && [ -z "$firmware" ]; then
    cmake --preset chip >/dev/null
    cmake --build --preset chip -j "$jobs"
  fi
  cmake --preset host >/dev/null
  cmake --build --preset host --target pelkin-sim pelkin_fw -j "$jobs"
) >&2

exec "$root/build/host/Sim/pelkin-sim" "$@"

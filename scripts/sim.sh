#!/usr/bin/env bash
# Installs what is missing, builds the simulator with the firmware for the PC, and starts it.
# With --engine emu (or both) it builds the emulator engine too, and the chip image (the chip
# preset) unless --firmware names an image for --engine emu. Every argument goes to pelkin-sim, e.g.  scripts/sim.sh --ui terminal --colour yellow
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
  targets=(pelkin-sim pelkin_fw)
  if [ "$engine" = emu ] || [ "$engine" = both ]; then
    targets+=(pelkin_emu_engine)
    if [ "$engine" = both ] || [ -z "$firmware" ]; then
      cmake --preset chip >/dev/null
      cmake --build --preset chip -j "$jobs"
    fi
  fi
  # Configured once; after that the build configures anew by itself when a CMake file (or the
  # commit, for --version) has changed.
  [ -f build/host/build.ninja ] || cmake --preset host >/dev/null
  cmake --build --preset host --target "${targets[@]}" -j "$jobs"
) >&2

exec "$root/build/host/Sim/pelkin-sim" "$@"

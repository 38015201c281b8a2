#!/usr/bin/env bash
# Coverage of the firmware's Core/ by the project's scenarios (tests/scenarios, Sim/examples),
# on both engines:
#   build/coverage/index.html      the firmware built for the PC, with gcov's instrumentation
#                                  (pelkin_fw_coverage), by gcovr; summary.txt beside it
#   build/coverage/emu/index.html  the chip image in the emulator (pelkin-sim --coverage), by
#                                  lcov's genhtml, from emu.info (every scenario's tracefile)
# Builds the chip image and the targets it runs in the host preset first (after installing what
# is missing), and prints both summaries. Usage: scripts/coverage.sh (from anywhere)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
cmake --preset chip >/dev/null
cmake --build --preset chip
cmake --preset host >/dev/null
cmake --build --preset host --target pelkin-sim pelkin_emu_engine pelkin_fw_coverage

sim=$root/build/host/Sim/pelkin-sim
image=$root/build/host/Core/libpelkin_fw_coverage.so
out=$root/build/coverage
rm -rf "$out"
mkdir -p "$out/emu" "$out/runs"
# Each copy of the image the native runner unloads adds its counts to the .gcda files beside
# its objects: start from none.
find "$root/build/host/Core" -name '*.gcda' -delete

scenarios=(tests/scenarios/*.txt Sim/examples/*.txt)
for s in "${scenarios[@]}"; do
  name=$(basename "$(dirname "$s")")-$(basename "$s" .txt)
  echo "== $s"
  mkdir -p "$out/runs/$name"
  cd "$out/runs/$name"
  # Every round run on both engines, so that the counts are those of every pass of the main
  # loop (fast-forward would find no idle round in the instrumented image anyway).
  "$sim" --ui headless --engine native --no-fast-forward --firmware "$image" --script "$root/$s" >/dev/null
  "$sim" --ui headless --engine emu --no-fast-forward --coverage "$out/emu/$name.info" \
         --script "$root/$s" >/dev/null
  cd "$root"
done

echo "== the firmware built for the PC (gcov)"
gcovr --root "$root" --filter 'Core/' --html-details "$out/index.html" \
      --html-title "pelkin: Core/ on the native runner" --txt "$out/summary.txt" \
      --print-summary build/host/Core | tail -n 3

echo "== the chip image in the emulator"
lcov_args=()
for f in "$out"/emu/*.info; do lcov_args+=(-a "$f"); done
lcov --quiet "${lcov_args[@]}" -o "$out/emu.info"
genhtml --quiet --demangle-cpp --title "pelkin: Core/ on the emulator" -o "$out/emu" "$out/emu.info"
lcov --summary "$out/emu.info" 2>&1 | grep -E 'lines|functions'
echo "reports: $out/index.html, $out/emu/index.html"

#!/usr/bin/env bash
# Runs the README's shell commands that can run in CI, as written, in a scratch folder laid out
# like the source tree (the built tools under build/, the examples and scripts beside them), and
# checks that what they write is ignored by git.
#
# Every command of a fenced `sh` block of the README is listed below, either to run or to leave
# out with the reason. A README command in neither list, or a listed command the README no longer
# has, fails the test: change the list together with the README.
#
# Usage: readme_commands.sh SOURCE_DIR BUILD_DIR CHIP_IMAGE_DIR SCRATCH_DIR [sanitize]
# With `sanitize` (a build under the sanitizers, many times slower) the commands listed as slow
# are left out: the plain build runs them.
set -euo pipefail

source_dir=$1
build_dir=$2
chip_dir=$3
scratch=$4
mode=${5:-plain}

run=(
  'build/host/Sim/pelkin-sim --ui headless --script Sim/examples/tour.txt --frames frames --trace bus.vcd'
  'ls build/chip/Core/pelkin.{elf,bin,hex,map}'
  'build/host/Sim/pelkin-sim --engine emu --ui headless --script tests/emu/scripts/player_run.txt --frames out/ --report'
  'build/host/Sim/pelkin-sim --ui headless --script Sim/examples/scenario.txt --junit report.xml'
  'build/host/Sim/pelkin-sim --ui headless --script tests/scenarios/waits.txt --junit waits.xml --html waits.html'
  'build/host/Sim/pelkin-sim --engine emu --ui headless --script tests/scenarios/tour.txt --coverage tour.info'
)
# Of those, the ones that take minutes under the sanitizers.
slow=(
  'build/host/Sim/pelkin-sim --engine emu --ui headless --script tests/emu/scripts/player_run.txt --frames out/ --report'
  'build/host/Sim/pelkin-sim --engine emu --ui headless --script tests/scenarios/tour.txt --coverage tour.info'
)
# Left out, with the reason.
skip=(
  'scripts/sim.sh'                                                      # interactive; builds the tree
  'scripts/test.sh'                                                     # is what runs this test
  'scripts/coverage.sh'                                                 # builds, and runs every scenario twice; coverage_engines_agree tests its parts
  'cmake --preset host && cmake --build --preset host && ctest --preset host'  # the build itself
  'cmake --preset chip && cmake --build --preset chip'                  # done before the tests
  'scripts/install-deps.sh'                                             # installs packages
  'cmake --preset web && cmake --build --preset web'                    # the web build, before its tests
  'python3 -m http.server -d build/web/site'                            # serves until stopped
  'node tests/web/browser_test.mjs --site build/web/site --case bench'  # a minute of figures in a browser
  'cmake --preset web && cmake --build --preset web && ctest --preset web'  # the web build and its tests
  'cmake --preset chip -DPELKIN_OLED_INIT_AT_START=ON && cmake --build --preset chip'  # would rebuild the chip tree
  'openocd -f interface/stlink.cfg -f target/stm32f1x.cfg -c "program build/chip/Core/pelkin.elf verify reset exit"'  # needs a probe
  'st-flash --reset write build/chip/Core/pelkin.bin 0x08000000'        # needs a probe
  'build/host/Sim/pelkin-sim --engine emu --gdb 3333'                   # waits for gdb
  'build/host/Fuzz/pelkin-fuzz --seed 1 --count 300 --out fuzz-out'      # minutes; tests/fuzz runs a short campaign
  'cd fuzz-out && ../build/host/Sim/pelkin-sim --engine both --script disagreement-142.txt'  # needs that campaign's file
  "PYTHONPATH=build/host/Python python3 -c 'import pelkin; b = pelkin.Board(); b.run_for(1); print(b.status)'"  # python_module_* import it the same way
  'PYTHONPATH=build/host/Python python3 -m pytest -p pelkin.pytest_plugin --pelkin-engine emu tests/python'  # is python_module_emu
)

# The commands of the README's sh blocks, one a line: continuation lines joined, comments (whole
# lines, or from " # " on) and blank lines left out.
readme_commands() {
  awk '
    /^```sh[[:space:]]*$/ { inside = 1; next }
    /^```/ { inside = 0; next }
    inside {
      line = $0
      sub(/^[[:space:]]+/, "", line)
      if (line ~ /^#/ || line == "") next
      sub(/[[:space:]]+#[[:space:]].*$/, "", line)
      if (line ~ /\\$/) { sub(/[[:space:]]*\\$/, " ", line); pending = pending line; next }
      print pending line
      pending = ""
    }
  ' "$source_dir/README.md"
}

listed() {
  local c=$1 l
  for l in "${run[@]}" "${skip[@]}"; do [ "$l" = "$c" ] && return 0; done
  return 1
}

failed=0
mapfile -t commands < <(readme_commands)
for c in "${commands[@]}"; do
  if ! listed "$c"; then
    echo "README command in neither list of $0: $c"
    failed=1
  fi
done
for l in "${run[@]}" "${skip[@]}"; do
  found=0
  for c in "${commands[@]}"; do [ "$c" = "$l" ] && found=1; done
  if [ $found -eq 0 ]; then
    echo "listed command no longer in the README: $l"
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1

# The scratch tree: the built tools where the README expects them, the sources they read.
rm -rf "$scratch"
mkdir -p "$scratch/build"
ln -s "$build_dir" "$scratch/build/host"
ln -s "$(dirname "$chip_dir")" "$scratch/build/chip"
for d in Sim tests scripts; do ln -s "$source_dir/$d" "$scratch/$d"; done
before=$(ls -A "$scratch")

cd "$scratch"
is_slow() {
  local l
  for l in "${slow[@]}"; do [ "$l" = "$1" ] && return 0; done
  return 1
}

for c in "${run[@]}"; do
  if [ "$mode" = sanitize ] && is_slow "$c"; then
    echo "(left to the plain build: $c)"
    continue
  fi
  echo "\$ $c"
  if ! bash -c "set -e; $c"; then
    echo "README command failed: $c"
    exit 1
  fi
done

# What the commands wrote in the tree must be ignored by git.
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  for f in $(ls -A "$scratch"); do
    case " $(echo $before) " in *" $f "*) continue ;; esac
    path=$f
    [ -d "$scratch/$f" ] && path="$f/"
    if ! git -C "$source_dir" check-ignore -q --no-index "$path"; then
      echo "written by a README command but not ignored by git: $f"
      failed=1
    fi
  done
fi
exit $failed

#!/usr/bin/env bash
# Installs what is missing, builds the chip, PC, web and sanitizer presets, and runs every test.
# Usage: scripts/test.sh            (from anywhere; needs root or sudo the first time)
#
# Each preset after the PC build is built while the tests of the one before it run (their
# output goes to build/<preset>.log and is shown if the build fails), so the waits of the tests
# (programs started, gdb, a browser) overlap compilation. At the end a table gives each step's
# wall time. Compilations other than the tests' own go through ccache, which the install step
# sets up: a build folder made again compiles only those and what the cache has not seen.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
# Two tests per core: many suites spend part of their time waiting on the programs they start
# (pelkin-sim, gdb, a pseudo-terminal, a debugger's pauses), and the short ones fill those gaps.
test_jobs=$((jobs * 2))

steps=()
status=0
now() { date +%s.%N; }
# row NAME START [END]: a line of the table printed at the end (END: now unless given).
row() { awk -v n="$1" -v s="$2" -v e="${3:-$(now)}" 'BEGIN { printf "%-34s %7.1f s", n, e - s }'; }
record() { steps+=("$(row "$1" "$2")"); }
summary() {
  echo "== step times"
  printf '  %s\n' "${steps[@]}" "$(row total "$started")"
}
started=$(now)
trap summary EXIT

t=$(now)
scripts/install-deps.sh
record "install (packages)" "$t"

# build PRESET: configures and builds, in the foreground.
build() {
  local t
  t=$(now)
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  record "build $1" "$t"
}

# build_beside PRESET: configures and builds in the background, output to build/PRESET.log; the
# caller waits with finish_beside.
build_beside() {
  mkdir -p build
  beside_preset=$1
  beside_start=$(now)
  echo "== $1 build, beside the tests (output in build/$1.log)"
  rm -f "build/$1.end"
  (
    rc=0
    { cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"; } >"build/$1.log" 2>&1 || rc=$?
    now >"build/$1.end"
    exit $rc
  ) &
  beside_pid=$!
}
# finish_beside: waits for the background build; returns 1 (after showing its log) if it failed.
finish_beside() {
  local rc=0
  wait "$beside_pid" || rc=$?
  # The build's own time, from its start to its end (the tests beside it may end later).
  steps+=("$(row "build $beside_preset (beside tests)" "$beside_start" "$(cat "build/$beside_preset.end")")")
  if [ "$rc" -ne 0 ]; then
    echo "== $beside_preset build FAILED; its output:"
    tail -n 60 "build/$beside_preset.log"
    return 1
  fi
  echo "== $beside_preset build done: $(grep '^\[' "build/$beside_preset.log" | tail -n 1)"
}

# run_tests PRESET [ctest options]
run_tests() {
  local preset=$1 t
  shift
  t=$(now)
  echo "== tests ($preset build)"
  ctest --preset "$preset" "$@" || status=1
  record "tests $preset" "$t"
}

echo "== chip build (STM32F103C8)"
build chip
echo "== PC build"
build host

# The web tests mostly wait on the browser, so the sanitizer build, the longest, goes beside them.
build_beside web
run_tests host -j "$test_jobs"
if finish_beside; then
  build_beside sanitize
  run_tests web
else
  status=1
  build_beside sanitize
fi
if finish_beside; then
  run_tests sanitize -j "$test_jobs"
else
  status=1
fi
exit $status

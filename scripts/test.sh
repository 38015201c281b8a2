#!/usr/bin/env bash
# Installs what is missing, builds the PC, chip and web presets, and runs every test.
# Usage: scripts/test.sh            (from anywhere; needs root or sudo the first time)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

echo "== chip build (STM32F103C8)"
cmake --preset chip >/dev/null
cmake --build --preset chip -j "$jobs"

echo "== PC build"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"

echo "== PC build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"

echo "== web build (WebAssembly module and page)"
cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"

status=0
# Two tests per core: many suites spend part of their time waiting on the programs they start
# (pelkin-sim, gdb, a pseudo-terminal, a debugger's pauses), and the short ones fill those gaps.
test_jobs=$((jobs * 2))
echo "== tests (PC build)"
ctest --preset host -j "$test_jobs" || status=1
echo "== tests (sanitizer build)"
ctest --preset sanitize -j "$test_jobs" || status=1
echo "== tests (the web page in headless Chromium)"
ctest --preset web || status=1
exit $status

#!/usr/bin/env bash
# A fixed-seed campaign: the two engines must agree on every timeline and every property must
# hold. On a failure the scenario files pelkin-fuzz wrote are shown, ready to replay with
# pelkin-sim --engine both.
set -euo pipefail
fuzz=$1 out=$2 count=${3:-200}
rm -rf "$out"
status=0
"$fuzz" --seed 1 --count "$count" --jobs 2 --out "$out" || status=$?
if [ "$status" -ne 0 ]; then
  echo "campaign: pelkin-fuzz exited with $status (0 expected: the engines agree, every property holds)" >&2
  shopt -s nullglob
  for f in "$out"/*.txt; do
    echo "--- $f" >&2
    cat "$f" >&2
  done
  exit 1
fi

#!/usr/bin/env bash
# A short campaign with a fixed seed: pelkin-fuzz runs, and each scenario it writes is one that
# pelkin-sim runs on the chip image with its expectations holding.
# Today the engines still part near the switch filter's edges, so a disagreement (exit status 4)
# is accepted; once they share one clock model, tighten this to exit status 0 only.
set -euo pipefail
fuzz=$1 sim=$2 out=$3 count=${4:-20}
rm -rf "$out"
status=0
"$fuzz" --seed 1 --count "$count" --jobs 2 --shrink-runs 30 --out "$out" || status=$?
case $status in
  0) exit 0 ;;
  4) ;;
  *) echo "campaign_smoke: pelkin-fuzz exited with $status (0 or 4 expected)" >&2; exit 1 ;;
esac
shopt -s nullglob
files=("$out"/disagreement-*.txt)
if [ ${#files[@]} -eq 0 ]; then
  echo "campaign_smoke: exit status 4 but no scenario written in $out" >&2
  exit 1
fi
for f in "${files[@]}"; do
  read -r -a board <<<"$(sed -n 's/^# board options://p' "$f")"
  if ! (cd "$out" && "$sim" --ui headless --engine emu --script "$(basename "$f")" "${board[@]}" >/dev/null); then
    echo "campaign_smoke: $f does not run on the chip image with its expectations holding:" >&2
    cat "$f" >&2
    exit 1
  fi
done

#!/usr/bin/env bash
# Runs the fuzz target for a fixed number of inputs with a fixed seed (the same run every time),
# starting from the committed seed corpus. New inputs and any crash go to a temporary folder; a
# crash input is kept in $TILL_ARTIFACTS when that is set.
#   run_fuzz.sh FUZZ_BINARY SEED_CORPUS RUNS
set -uo pipefail
bin=$1 seeds=$2 runs=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
"$bin" -runs="$runs" -seed=1 -max_len=16384 -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds" > "$work/log" 2>&1
rc=$?
tail -n 25 "$work/log"
if ((rc != 0)); then
  if [[ -n "${TILL_ARTIFACTS:-}" ]]; then
    mkdir -p "$TILL_ARTIFACTS/fuzz"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$TILL_ARTIFACTS/fuzz/" 2>/dev/null
    echo "fuzz: failing input kept in $TILL_ARTIFACTS/fuzz"
  fi
  exit "$rc"
fi
echo "fuzz: $runs inputs, no failure"

#!/usr/bin/env bash
# Runs a fuzz target for a bounded time from its seed corpus; any crash fails the test and leaves
# its input in the work folder.
#   run_fuzz.sh FUZZ_BINARY FUZZ_DIR WORK_DIR [SEED_FOLDER DICTIONARY]   (default: the router's)
set -euo pipefail
bin=$1 here=$2 work=$3 seeds=${4:-corpus} dict=${5:-http.dict}
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$bin" -max_total_time="${TILL_FUZZ_SECONDS:-45}" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$here/$dict" -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$here/$seeds"

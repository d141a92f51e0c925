#!/usr/bin/env bash
# Runs the router fuzz target for a bounded time from the seed corpus; any crash fails the test
# and leaves its input in the work folder.
set -euo pipefail
bin=$1 here=$2 work=$3
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$bin" -max_total_time="${TILL_FUZZ_SECONDS:-45}" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$here/http.dict" -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$here/corpus"

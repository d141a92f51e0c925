#!/usr/bin/env bash
# scripts/build-jobs: jobs by available memory (2 GB a compile job, 1 GB a link), at most one per
# core, never none; TILL_BUILD_JOBS and TILL_LINK_JOBS set them, a bad value is ignored.
set -euo pipefail
repo=${1:?usage: build_jobs_test.sh REPO}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
meminfo() {  # meminfo AVAILABLE_MB (or "none")
  { echo "MemTotal:       24680700 kB"; [[ $1 == none ]] || echo "MemAvailable:   $(($1 * 1024)) kB"; } > "$work/meminfo"
}
failed=0
#     what                                     available MB  cores  env                                want
cases=(
  "23 GB free on 15 cores|23552|15||11 11"
  "8 GB machine, 6 GB free, 8 cores|6144|8||3 3"
  "less than one job's worth free|700|8||1 1"
  "no MemAvailable line: one a core|none|6||6 6"
  "TILL_BUILD_JOBS sets compiles, links follow|23552|15|TILL_BUILD_JOBS=3|3 3"
  "TILL_LINK_JOBS alone|6144|8|TILL_LINK_JOBS=2|3 2"
  "both, links above compiles when asked|6144|8|TILL_BUILD_JOBS=2 TILL_LINK_JOBS=5|2 5"
  "a bad value is ignored|6144|8|TILL_BUILD_JOBS=many|3 3"
  "zero is a bad value|6144|8|TILL_BUILD_JOBS=0|3 3"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what avail cores vars want <<<"$c"
  meminfo "$avail"
  # shellcheck disable=SC2086  # vars is a list of NAME=VALUE words
  got=$(env -u TILL_BUILD_JOBS -u TILL_LINK_JOBS $vars bash "$repo/scripts/build-jobs" "$work/meminfo" "$cores" 2>"$work/err")
  if [[ $got != "$want" ]]; then
    echo "FAIL: $what: '$got', want '$want'"; failed=1
  else
    echo "ok: $what"
  fi
  if [[ $vars == *=many* || $vars == *=0* ]] && ! grep -q "not a whole number" "$work/err"; then
    echo "FAIL: $what: no warning"; failed=1
  fi
done
exit $failed

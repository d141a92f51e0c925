#!/usr/bin/env bash
# embed_assets leaves an output alone when its contents would not change (ninja then rebuilds
# nothing after it), and rewrites what changed: the table for a new file, the blob for new bytes.
set -euo pipefail
embed=${1:?usage: embed_assets_test.sh EMBED_ASSETS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dist/assets"
echo '<!doctype html><title>till</title>' > "$work/dist/index.html"
echo 'console.log(1)' > "$work/dist/assets/app.js"

failed=0
old='2001-01-01 00:00:00'
run() { "$embed" "$work/dist" "$work/out.cpp" "$work/out.bin" > /dev/null; }
age() { touch -d "$old" "$work/out.cpp" "$work/out.bin"; }
kept() { [[ $(stat -c %Y "$work/$1") == $(date -d "$old" +%s) ]]; }
expect() {  # expect WHAT CPP_KEPT BIN_KEPT (yes, no, or * for either)
  local what=$1 cpp=no bin=no
  kept out.cpp && cpp=yes
  kept out.bin && bin=yes
  # shellcheck disable=SC2053  # the wanted value is a pattern
  if [[ $cpp != $2 || $bin != $3 ]]; then
    echo "FAIL: $what: table kept $cpp (want $2), blob kept $bin (want $3)"; failed=1
  else
    echo "ok: $what"
  fi
}

run
grep -q '"/assets/app.js"' "$work/out.cpp" || { echo "FAIL: the table names no /assets/app.js"; exit 1; }
age; run
expect "the same UI build again" yes yes
touch "$work/dist/index.html" "$work/dist/assets/app.js"
age; run
expect "the same files with new times" yes yes
echo 'console.log(2)' > "$work/dist/assets/app.js"  # the table changes only if the size does
age; run
expect "one file's bytes changed" '*' no
echo 'body{}' > "$work/dist/assets/app.css"
age; run
expect "a new file" no no
grep -q '"/assets/app.css"' "$work/out.cpp" || { echo "FAIL: the new file is not in the table"; failed=1; }
ls "$work" | grep -q '\.tmp$' && { echo "FAIL: a temporary file was left behind"; failed=1; }
exit $failed

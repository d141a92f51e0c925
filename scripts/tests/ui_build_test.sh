#!/usr/bin/env bash
# scripts/ui-build runs the UI build only when a source's contents changed (or dist is gone),
# and tries again after a failed build. A stand-in npm on PATH records each build.
set -euo pipefail
repo=${1:?usage: ui_build_test.sh REPO}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/ui/src" "$work/ui/node_modules/pkg"
cat > "$work/bin/npm" <<'NPM'
#!/usr/bin/env bash
echo "$PWD $*" >> "$NPM_LOG"
[[ -f fail ]] && exit 7
mkdir -p dist && echo "<html>" > dist/index.html
NPM
chmod +x "$work/bin/npm"
export PATH="$work/bin:$PATH" NPM_LOG="$work/npm.log"
echo 'export const a = 1;' > "$work/ui/src/a.ts"
echo '{}' > "$work/ui/package.json"
echo 'x' > "$work/ui/node_modules/pkg/index.js"
stamp="$work/build/ui-build.stamp"
unset $(env | grep -o '^VITE_[A-Za-z0-9_]*') 2>/dev/null || true

builds() { [[ -f $NPM_LOG ]] && wc -l < "$NPM_LOG" || echo 0; }
failed=0
check() {  # check WHAT EXPECTED_BUILDS_SO_FAR [EXPECTED_STATUS]
  local what=$1 want=$2 want_rc=${3:-0} rc=0
  bash "$repo/scripts/ui-build" "$work/ui" "$stamp" > "$work/out" 2>&1 || rc=$?
  local got; got=$(builds)
  if [[ $got != "$want" || $rc != "$want_rc" ]]; then
    echo "FAIL: $what: $got builds (want $want), status $rc (want $want_rc)"; cat "$work/out"; failed=1
  else
    echo "ok: $what"
  fi
}

check "first build" 1
check "nothing changed" 1
touch -d '2001-01-01' "$work/ui/src/a.ts"; touch "$work/ui/package.json"
check "only file times changed" 1
echo 'changed' > "$work/ui/node_modules/pkg/index.js"
check "a change under node_modules" 1
echo 'export const a = 2;' > "$work/ui/src/a.ts"
check "a source's contents changed" 2
check "and nothing since" 2
echo 'export const b = 1;' > "$work/ui/src/b.ts"
check "a new source" 3
mv "$work/ui/src/b.ts" "$work/ui/src/c.ts"
check "a renamed source" 4
VITE_CLOUD_BASE=http://127.0.0.1:9 check "a VITE_ variable" 5
check "the VITE_ variable gone again" 6
rm "$work/ui/dist/index.html"
check "dist removed" 7
echo 'export const a = 3;' > "$work/ui/src/a.ts"; touch "$work/ui/fail"
check "a failing build" 8 7
rm "$work/ui/fail"
check "tried again after the failure" 9
check "and then up to date" 9
grep -qv "^$work/ui run --silent build\$" "$NPM_LOG" && { echo "FAIL: npm ran elsewhere or otherwise:"; cat "$NPM_LOG"; failed=1; }
exit $failed

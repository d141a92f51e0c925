#!/usr/bin/env bash
# After a build the till needs nothing more: ninja has no step left for kavrel-till (so make run
# starts it at once), none that runs every time. Its debug information lives in .dwo files
# beside the objects, out of the binary, and gdb still finds lines and local variables.
set -euo pipefail
build=${1:?usage: build_test.sh BUILD TILL}
till=${2:?usage: build_test.sh BUILD TILL}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A dry run (nothing is built here). Against build.ninja itself ninja -n stops at once: the glob
# check of CONFIGURE_DEPENDS always runs, so it counts CMake as due and a dry run ends there. A
# copy of the manifest under another name has no step that remakes it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/build.ninja" "$work/plan.ninja"
plan=$(ninja -C "$build" -f "$work/plan.ninja" -n kavrel-till | grep -v -e '^ninja: Entering directory' \
  -e '^ninja: no work to do' || true)
if [[ -n $plan ]]; then
  fail "ninja would still do this for kavrel-till after a build:"; echo "$plan"
else
  echo "ok: nothing to do for kavrel-till"
fi

if readelf --debug-dump=no-follow-links --debug-dump=info --dwarf-depth=1 "$till" 2>/dev/null | grep -c 'DW_UT_skeleton' > /dev/null; then
  echo "ok: the binary carries skeleton units only"
else
  fail "the binary's debug information is not split (no skeleton units)"
fi
if readelf -S -W "$till" | grep -c '\.debug_gnu_pub' > /dev/null; then
  fail "the binary still carries GCC's name index (.debug_gnu_pubnames)"
fi
ls "$build"/src/CMakeFiles/till_app.dir/app/run.cpp.dwo > /dev/null || fail "no .dwo beside run.cpp's object"

if command -v gdb > /dev/null; then
  out=$(gdb -nx -batch -ex 'info line app::run' -ex 'info scope app::run' "$till" 2>&1 || true)
  grep -q 'src/app/run.cpp' <<<"$out" || fail "gdb finds no line of app::run: $out"
  grep -q 'Symbol options is' <<<"$out" || fail "gdb finds no local variable of app::run: $out"
  echo "ok: gdb reads lines and locals"
else
  fail "gdb is missing (scripts/setup installs it)"
fi
exit $failed

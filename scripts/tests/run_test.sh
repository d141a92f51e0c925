#!/usr/bin/env bash
# scripts/run says at once that a till runs already, before building anything: with only the
# lock held it says so and stops; with a real till in browser mode it also prints that till's
# address, which the second copy got over the single-instance socket. A lock nobody holds does
# not stop it. A stand-in make on PATH records any build. Folders are fresh temporary ones.
set -euo pipefail
repo=${1:?usage: run_test.sh REPO BUILD}
build=${2:?usage: run_test.sh REPO BUILD}
work=$(mktemp -d)
till_pid=
cleanup() {
  [[ -n $till_pid ]] && kill "$till_pid" 2>/dev/null && wait "$till_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/runtime" "$work/config" "$work/nobuild"
cat > "$work/bin/make" <<'MAKE'
#!/usr/bin/env bash
echo "make $*" >> "$MAKE_LOG"
exit 3
MAKE
chmod +x "$work/bin/make"
export MAKE="$work/bin/make" MAKE_LOG="$work/make.log"
export TILL_RUNTIME_DIR="$work/runtime" TILL_CONFIG_DIR="$work/config"
export TILL_LAN_INTERFACES="" TILL_LAN_BIND=127.0.0.1 TILL_LAN_PORT=0 TILL_BROWSER_PORT=0
unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
lock="$TILL_RUNTIME_DIR/com.kavrel.services.offline-till.lock"

failed=0
fail() { echo "FAIL: $*"; failed=1; }
run_script() {  # run_script BUILD [ARGS...]: status in $rc, output in $work/out, $work/err
  rc=0
  timeout 120 bash "$repo/scripts/run" "$@" > "$work/out" 2> "$work/err" || rc=$?
}

# 1. The lock is held (by flock here, no till): told at once, nothing built.
touch "$lock"
exec 9<"$lock"
flock 9
run_script "$work/nobuild"
exec 9<&-
grep -q "the till is already running" "$work/err" || fail "lock held: no 'already running' message: $(cat "$work/err")"
[[ $rc == 1 ]] || fail "lock held, no binary to hand over with: status $rc, want 1"
[[ -f $MAKE_LOG ]] && fail "lock held: it built: $(cat "$MAKE_LOG")"
echo "ok: a held lock stops the run before the build"

# 2. A real till in browser mode: the run hands over to it and prints its address again.
"$build/src/kavrel-till" --browser > "$work/till.out" 2> "$work/till.err" &
till_pid=$!
for _ in $(seq 1 600); do
  grep -q '^Open the till in a browser: ' "$work/till.out" && break
  kill -0 "$till_pid" 2>/dev/null || break
  sleep 0.1
done
address=$(grep -m1 '^Open the till in a browser: http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]\{64\}$' "$work/till.out" || true)
if [[ -z $address ]]; then
  fail "the till printed no address: $(cat "$work/till.out" "$work/till.err")"
else
  run_script "$build" --browser
  grep -q "the till is already running" "$work/err" || fail "till running: no 'already running' message: $(cat "$work/err")"
  [[ $rc == 0 ]] || fail "till running: status $rc, want 0: $(cat "$work/err")"
  grep -qxF "$address" "$work/out" || fail "till running: the first till's address was not printed again: $(cat "$work/out")"
  [[ -f $MAKE_LOG ]] && fail "till running: it built: $(cat "$MAKE_LOG")"
  kill -0 "$till_pid" 2>/dev/null || fail "the first till ended"
  echo "ok: a running till is reported with its address, before any build"
fi
kill "$till_pid" 2>/dev/null; wait "$till_pid" 2>/dev/null || true
till_pid=

# 3. The lock file left by a till that ended holds nobody: the run goes on to build. In a network
# namespace of its own, so devcloud's port is free whatever runs on this machine.
if unshare --net true 2>/dev/null; then
  rc=0
  unshare --net timeout 120 bash "$repo/scripts/run" "$work/nobuild" > "$work/out" 2> "$work/err" || rc=$?
  grep -q "already running" "$work/err" && fail "free lock: said 'already running': $(cat "$work/err")"
  grep -q "^make .*till" "$MAKE_LOG" 2>/dev/null || fail "free lock: it did not build the till: $(cat "$work/err")"
  [[ $rc == 3 ]] || fail "free lock: status $rc, want the build's 3"
  echo "ok: a lock nobody holds lets the run build"
else
  echo "skipped: a lock nobody holds (no network namespace for a free devcloud port)"
fi
# 4. A run starts the capture printer on loopback and names its folder at once: a job sent there
# becomes a picture in that folder, a connection that sends nothing (a scan's probe) none. In a
# network namespace of its own (loopback only), with a stand-in make that builds nothing.
if unshare --net true 2>/dev/null; then
  cat > "$work/bin/make" <<'MAKE'
#!/usr/bin/env bash
exit 0
MAKE
  prints="$work/prints"
  unshare --net bash -c 'ip link set lo up && exec env TILL_PRINTS_DIR="$1" XDG_CACHE_HOME="$2" timeout 300 bash "$3/scripts/run" "$4" --browser' \
    _ "$prints" "$work/cache" "$repo" "$build" > "$work/out" 2> "$work/err" &
  run_pid=$!
  said=
  for _ in $(seq 1 600); do
    said=$(grep -m1 '^run: the demo branch prints to the capture printer at tcp://127\.0\.0\.1:[0-9]*; each job is saved as a picture in ' "$work/out" || true)
    [[ -n $said ]] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $said ]]; then
    fail "the run named no capture printer: $(cat "$work/out" "$work/err")"
  else
    [[ $said == *"in $prints" ]] || fail "the run named another folder: $said"
    port=$(sed -E 's/.*127\.0\.0\.1:([0-9]+);.*/\1/' <<< "$said")
    # Sent from inside the run's namespace: the capture printer listens on its loopback.
    nsenter --net=/proc/$run_pid/ns/net bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; exec 3>&-" 2>/dev/null \
      || fail "no capture printer at port $port"
    nsenter --net=/proc/$run_pid/ns/net bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; printf 'DEMO\\n\\x1dV\\x01' >&3; exec 3>&-" 2>/dev/null
    for _ in $(seq 1 300); do [[ -f $prints/job-2.png ]] && break; sleep 0.1; done
    [[ -f $prints/job-2.png ]] || fail "the job left no picture in $prints: $(ls "$prints")"
    [[ -e $prints/job-1.png ]] && fail "a connection that sent nothing left a picture"
    [[ -e $prints/job-2.bin ]] && fail "the run keeps more than the pictures: $(ls "$prints")"
    echo "ok: the run's capture printer keeps each job as a picture in the folder it names"
  fi
  kill "$run_pid" 2>/dev/null; wait "$run_pid" 2>/dev/null || true
else
  echo "skipped: the run's capture printer (no network namespace)"
fi
# 5. ^C at the terminal (SIGINT to the run's whole process group) or a TERM to the run is a
# person ending it: the run ends with status 0, so make reports no error, and nothing it started
# stays behind. Each in a network namespace and, by job control, a process group of its own (a
# background job of a script without it would ignore SIGINT).
if unshare --net true 2>/dev/null; then
  for how in "INT group" "TERM group" "TERM script"; do
    read -r sig whom <<< "$how"
    set -m
    unshare --net bash -c 'ip link set lo up && exec env TILL_PRINTS_DIR="$1" XDG_CACHE_HOME="$2" bash "$3/scripts/run" "$4" --browser' \
      _ "$work/prints-stop" "$work/cache" "$repo" "$build" > "$work/out" 2> "$work/err" &
    run_pid=$!
    set +m
    for _ in $(seq 1 600); do
      grep -q '^Open the till in a browser: ' "$work/out" && break
      kill -0 "$run_pid" 2>/dev/null || break
      sleep 0.1
    done
    if ! grep -q '^Open the till in a browser: ' "$work/out"; then
      fail "$how: the run's till never came up: $(cat "$work/out" "$work/err")"
      kill -KILL -- "-$run_pid" 2>/dev/null; wait "$run_pid" 2>/dev/null || true
      continue
    fi
    if [[ $whom == group ]]; then
      kill "-$sig" -- "-$run_pid"
    else
      # The script waits for its till; the till then ends as at ^C.
      kill "-$sig" "$run_pid"
      sleep 0.5
      till=$(pgrep -g "$run_pid" -x kavrel-till || true)
      [[ -n $till ]] && kill -INT $till
    fi
    for _ in $(seq 1 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
    rc=0
    wait "$run_pid" 2>/dev/null || rc=$?
    [[ $rc == 0 ]] || fail "$how: the stopped run ended with status $rc, want 0: $(cat "$work/err")"
    sleep 0.5
    left=$(pgrep -g "$run_pid" -a || true)
    [[ -z $left ]] || { fail "$how: left running: $left"; kill -KILL -- "-$run_pid" 2>/dev/null || true; }
    echo "ok: a run stopped by $how ends with status 0 and leaves nothing running"
  done
else
  echo "skipped: stopping a run (no network namespace)"
fi
exit $failed

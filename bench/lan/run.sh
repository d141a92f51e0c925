#!/usr/bin/env bash
# LAN hub benchmarks, all on 127.0.0.1:
#  1. /v1/health and /v1/catalog requests per second at 64 connections (wrk), the hub beside nginx
#     serving the same bytes as static files over the same TLS settings and certificate;
#  2. order round trips through the bridge with a UI double, 50 phones: p50/p99;
#  3. the hub's memory with 200 paired phones holding WebSockets.
# Usage: bench/lan/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
THREADS=4          # the hub's worker threads = nginx's worker processes
DURATION=${LAN_BENCH_SECONDS:-10}
work=$(mktemp -d /tmp/lan-bench.XXXXXX)
hub_pid="" nginx_pid="" socks_pid=""
stop() { # pid: closing its stdin asks it to end; killed if it does not
  local pid=$1
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
}
cleanup() {
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  exec 3>&- 4>&-
  [[ -n "$socks_pid" ]] && stop "$socks_pid"
  [[ -n "$hub_pid" ]] && stop "$hub_pid"
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/hub.in"
"$BUILD/bench/lan/lan_bench_hub" "$work" < "$work/hub.in" > "$work/hub.port" &
hub_pid=$!
exec 3> "$work/hub.in"   # keeps the hub's stdin open
for _ in $(seq 100); do [[ -s "$work/hub.port" ]] && break; sleep 0.1; done
HUB_PORT=$(head -1 "$work/hub.port")
[[ -n "$HUB_PORT" ]] || { echo "hub did not start"; exit 1; }
SESSION=$(cat "$work/session")
DEVICE_TOKEN=$(cat "$work/device_token")

NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/www/v1"
cp "$work/health.json" "$work/nginx/www/v1/health"
cp "$work/catalog.json" "$work/nginx/www/v1/catalog"
cp "$work/catalog.json.gz" "$work/nginx/www/v1/catalog.gz"
cat > "$work/nginx/nginx.conf" <<CONF
user root;
worker_processes $THREADS;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$NGINX_PORT ssl;
    ssl_certificate $work/lan/cert.pem;
    ssl_certificate_key $work/lan/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    keepalive_requests 1000000;
    root $work/nginx/www;
    default_type application/json;
    gzip_static on;
    location / { etag on; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" 3>&- &
nginx_pid=$!
for _ in $(seq 100); do (echo > "/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null && break; sleep 0.1; done

rps() { # url, extra wrk args...
  local url=$1; shift
  wrk -t"$THREADS" -c64 -d"${DURATION}s" "$@" "$url" | awk '/Requests\/sec/ {print $2}'
}

echo "== requests per second at 64 connections, ${DURATION}s each (TLS, keep-alive)"
H_HEALTH=$(rps "https://127.0.0.1:$HUB_PORT/v1/health")
N_HEALTH=$(rps "https://127.0.0.1:$NGINX_PORT/v1/health")
CAT_HEADERS=(-H "x-device-id: bench-device" -H "x-device-token: $DEVICE_TOKEN" -H "Accept-Encoding: gzip")
H_CAT=$(rps "https://127.0.0.1:$HUB_PORT/v1/catalog" "${CAT_HEADERS[@]}")
N_CAT=$(rps "https://127.0.0.1:$NGINX_PORT/v1/catalog" "${CAT_HEADERS[@]}")
printf "%-12s %12s %12s %8s\n" route hub nginx ratio
row() { awk -v r="$1" -v h="$2" -v n="$3" 'BEGIN { printf "%-12s %12.0f %12.0f %8.2f\n", r, h, n, h / n }'; }
row /v1/health "$H_HEALTH" "$N_HEALTH"
row /v1/catalog "$H_CAT" "$N_CAT"
echo "(catalog: $(stat -c %s "$work/catalog.json") bytes, $(stat -c %s "$work/catalog.json.gz") gzipped; aim: ratio >= 0.5)"

echo "== order round trip through the bridge, 50 phones, ${DURATION}s"
"$BUILD/bench/lan/lan_bench_phones" orders "$HUB_PORT" 50 "$DURATION"

echo "== hub memory with 200 phones holding WebSockets"
rss() { awk '/VmRSS/ {print $2}' "/proc/$hub_pid/status"; }
BEFORE=$(rss)
mkfifo "$work/socks.in"
"$BUILD/bench/lan/lan_bench_phones" sockets "$HUB_PORT" 200 < "$work/socks.in" > "$work/socks.out" 3>&- &
socks_pid=$!
exec 4> "$work/socks.in"
for _ in $(seq 600); do grep -q ready "$work/socks.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/socks.out" || { echo "sockets did not open"; exit 1; }
AFTER=$(rss)
echo "hub RSS: ${BEFORE} KiB before, ${AFTER} KiB with 200 sockets ($(( (AFTER - BEFORE) / 200 )) KiB per phone)"

#!/usr/bin/env bash
# The host on loopback with wrk: GET / (the whole page) and a relayed read against the fake
# exchange, each beside nginx doing the same (serving the same page file; proxying to the
# same fake). Prints requests per second and latency, medians of three runs, and the ratio
# host/nginx. Asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
host_bin=${BENCH_HOST_BIN:-$root/build/host/radazav}
page=$root/build/page/zelk-bot.html
runs=${BENCH_RUNS:-3}
seconds=${BENCH_SECONDS:-3}
connections=${BENCH_CONNECTIONS:-32}

for need in wrk nginx node; do
  command -v "$need" >/dev/null || [ -x "/usr/sbin/$need" ] || { echo "bench/host.sh: $need is missing, skipped"; exit 0; }
done
[ -x "$host_bin" ] && [ -f "$page" ] || { echo "bench/host.sh: build the host first (make host), skipped"; exit 0; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }

# The fake exchange, its port on the first line it prints.
mkfifo "$work/fake.out"
setsid node test/fakes/exchange.mjs </dev/null >"$work/fake.out" 2>/dev/null &
pids+=($!)
read -r fake_port <"$work/fake.out"

# The host, with a stand-in browser that keeps its window "open" until the bench ends.
mkdir -p "$work/pf/Microsoft/Edge/Application" "$work/appdata"
printf '#!/bin/sh\nexec sleep 100000\n' >"$work/pf/Microsoft/Edge/Application/msedge.exe"
chmod +x "$work/pf/Microsoft/Edge/Application/msedge.exe"
host_port=$(free_port)
env -u 'ProgramFiles(x86)' -u ProgramW6432 RADAZAV_PORT="$host_port" RADAZAV_UPSTREAM="http://127.0.0.1:$fake_port" \
  LocalAppData="$work/appdata" ProgramFiles="$work/pf" setsid "$host_bin" >/dev/null 2>&1 &
pids+=($!)

# nginx serving the same page file and proxying the same fake.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  upstream fake { server 127.0.0.1:$fake_port; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    location = / { default_type "text/html; charset=utf-8"; add_header Cache-Control no-store; alias $page; }
    location /bybit/ { proxy_pass http://fake/; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
EOF
"$nginx_bin" -c "$work/nginx.conf" -p "$work/nginx" >/dev/null 2>&1 &
pids+=($!)

wait_for() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "bench/host.sh: nothing answers on port $1"; exit 1
}
wait_for "$host_port"
wait_for "$nginx_port"

# One wrk run: "<requests per second> <average latency in ms>".
measure() {
  wrk -t4 -c"$connections" -d"${seconds}s" --latency "$1" 2>/dev/null | awk '
    /Requests\/sec:/ { rps = $2 }
    /^    Latency/ { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }; lat = v }
    END { printf "%.0f %.3f\n", rps, lat }'
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Prints one line of figures and leaves the median requests per second in $rps.
row() {
  local name=$1 url=$2 out lat
  out=$(for _ in $(seq 1 "$runs"); do measure "$url"; done)
  rps=$(echo "$out" | awk '{ print $1 }' | median)
  lat=$(echo "$out" | awk '{ print $2 }' | median)
  printf '%-34s %12s req/s %10s ms avg\n' "$name" "$rps" "$lat"
}

relay_path="/bybit/v5/market/tickers?category=spot&symbol=BTCUSDC"
echo "host bench: wrk -t4 -c$connections, ${seconds}s x $runs (medians), page $(stat -c %s "$page") bytes"
row "host   GET /" "http://127.0.0.1:$host_port/"; h_page=$rps
row "nginx  GET / (same file)" "http://127.0.0.1:$nginx_port/"; n_page=$rps
row "host   relayed read" "http://127.0.0.1:$host_port$relay_path"; h_relay=$rps
row "nginx  proxied read (same fake)" "http://127.0.0.1:$nginx_port$relay_path"; n_relay=$rps
awk -v a="$h_page" -v b="$n_page" 'BEGIN { printf "ratio host/nginx, GET /:         %.2f\n", (b > 0 ? a / b : 0) }'
awk -v a="$h_relay" -v b="$n_relay" 'BEGIN { printf "ratio host/nginx, relayed read:  %.2f\n", (b > 0 ? a / b : 0) }'

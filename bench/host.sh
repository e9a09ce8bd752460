#!/usr/bin/env bash
# The host on loopback with wrk beside nginx doing the same work on the same machine: GET /
# (the whole page, the same file) and a relayed read (both passing it to the same small
# upstream, an nginx answering a fixed body without keeping anything). At 1, 16, 64, 256 and
# 1,024 connections it prints requests per second and p99 latency, each as a ratio to nginx
# measured in the same run, and the host's threads, descriptors and memory under load. Then it
# holds 2,000 idle connections open, checks that new ones are still answered, and watches the
# host return to its idle figures. Nothing is timed unless both servers first answer 200 with
# the same number of bytes. Asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
host_bin=${BENCH_HOST_BIN:-$root/build/host/radazav}
page=$root/build/page/zelk-bot.html
runs=${BENCH_RUNS:-1}
seconds=${BENCH_SECONDS:-3}
counts=${BENCH_COUNTS:-"1 16 64 256 1024"}
idle_count=${BENCH_IDLE:-2000}
# Which rows: "page", "relay" or both.
rows=${BENCH_ROWS:-"page relay"}

for need in wrk nginx node curl; do
  command -v "$need" >/dev/null || [ -x "/usr/sbin/$need" ] || { echo "bench/host.sh: $need is missing, skipped"; exit 0; }
done
[ -x "$host_bin" ] && [ -f "$page" ] || { echo "bench/host.sh: build the host first (make host), skipped"; exit 0; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  for which in upstream nginx; do
    [ -f "$work/$which/nginx.pid" ] && kill "$(cat "$work/$which/nginx.pid" 2>/dev/null)" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }

upstream_port=$(free_port)
nginx_port=$(free_port)
host_port=$(free_port)
ticker='{"retCode":0,"retMsg":"OK","result":{"category":"spot","list":[{"symbol":"BTCUSDC","bid1Price":"97000.5","ask1Price":"97001.5"}]},"time":1735000000000}'

# Two nginx instances: the upstream both relays use, and the server compared with the host.
# The upstream runs in processes of its own: an nginx that proxied to itself could answer a
# read within one worker, which no relay to an exchange can. Connection limits are above the
# largest count plus the idle ones.
mkdir -p "$work/nginx" "$work/upstream" "$work/site"
cp "$page" "$work/site/zelk-bot.html"
# nginx's workers may run as another user: they must be able to read the page.
chmod 755 "$work" "$work/site"
chmod 644 "$work/site/zelk-bot.html"
nginx_head() {
  cat <<EOF
daemon off;
worker_processes auto;
worker_rlimit_nofile 20000;
pid $work/$1/nginx.pid;
error_log $work/$1/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/$1; proxy_temp_path $work/$1; fastcgi_temp_path $work/$1;
  uwsgi_temp_path $work/$1; scgi_temp_path $work/$1;
EOF
}
{ nginx_head upstream; cat <<EOF
  server {
    listen 127.0.0.1:$upstream_port;
    location / { default_type application/json; return 200 '$ticker'; }
  }
}
EOF
} >"$work/upstream.conf"
{ nginx_head nginx; cat <<EOF
  upstream exchange { server 127.0.0.1:$upstream_port; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
    location = / { default_type "text/html; charset=utf-8"; add_header Cache-Control no-store; try_files /zelk-bot.html =404; }
    location /bybit/ { proxy_pass http://exchange/; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
EOF
} >"$work/nginx.conf"
for which in upstream nginx; do
  setsid "$nginx_bin" -c "$work/$which.conf" -p "$work/$which" >/dev/null 2>&1 &
  pids+=($!)
done

# The host, with a stand-in browser that keeps its window "open" until the bench ends.
mkdir -p "$work/pf/Microsoft/Edge/Application" "$work/appdata"
printf '#!/bin/sh\nexec sleep 100000\n' >"$work/pf/Microsoft/Edge/Application/msedge.exe"
chmod +x "$work/pf/Microsoft/Edge/Application/msedge.exe"
env -u 'ProgramFiles(x86)' -u ProgramW6432 RADAZAV_PORT="$host_port" RADAZAV_UPSTREAM="http://127.0.0.1:$upstream_port" \
  LocalAppData="$work/appdata" ProgramFiles="$work/pf" setsid "$host_bin" </dev/null >/dev/null 2>&1 &
host_pid=$!
pids+=($host_pid)

wait_for() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "bench/host.sh: nothing answers on port $1"; exit 1
}
wait_for "$host_port"
wait_for "$nginx_port"
wait_for "$upstream_port"

page_path="/"
relay_path="/bybit/v5/market/tickers?category=spot&symbol=BTCUSDC"
host_url() { echo "http://127.0.0.1:$host_port$1"; }
nginx_url() { echo "http://127.0.0.1:$nginx_port$1"; }

# Both must give the same answer before either is timed: a ratio against an error page
# would mean nothing.
same_answer() {
  local a b
  a=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "$(host_url "$1")")
  b=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "$(nginx_url "$1")")
  if [ "$a" != "$b" ] || [ "${a%% *}" != 200 ]; then
    echo "bench/host.sh: $1 answers differ (host: $a, nginx: $b); no ratio printed"
    return 1
  fi
}
same_answer "$page_path"
same_answer "$relay_path"

# One wrk run: "<good answers per second> <p99 in ms> <answers not 2xx> <socket errors>". Only
# 2xx answers count: a server that answers 502 fast must not look fast.
measure() {
  local c=$1 url=$2 t=$(( $1 < 4 ? $1 : 4 ))
  wrk -t"$t" -c"$c" -d"${seconds}s" --latency "$url" 2>/dev/null | awk '
    function ms(v) { if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 } if (v ~ /ms$/) { sub(/ms$/, "", v); return v } if (v ~ /m$/) { sub(/m$/, "", v); return v * 60000 } sub(/s$/, "", v); return v * 1000 }
    / requests in / { total = $1 }
    /Requests\/sec:/ { rps = $2 }
    /^ +99%/ { p99 = ms($2) }
    /Non-2xx or 3xx responses:/ { bad = $NF }
    /Socket errors:/ { gsub(/,/, ""); sock = $4 + $6 + $8 + $10 }
    END { good = total > 0 ? rps * (total - bad) / total : 0; printf "%.0f %.3f %d %d\n", good, p99, bad, sock }'
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# Median good answers per second and p99 over the runs, and the bad answers and socket
# errors of all runs: "<rps> <p99> <not 2xx> <socket errors>".
timed() {
  local out
  out=$(for _ in $(seq 1 "$runs"); do measure "$1" "$2"; done)
  echo "$(echo "$out" | awk '{ print $1 }' | median) $(echo "$out" | awk '{ print $2 }' | median)" \
    "$(echo "$out" | awk '{ s += $3 } END { print s + 0 }') $(echo "$out" | awk '{ s += $4 } END { print s + 0 }')"
}

threads() { awk '/^Threads:/ { print $2 }' "/proc/$host_pid/status"; }
descriptors() { ls "/proc/$host_pid/fd" | wc -l; }
rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$host_pid/status"; }
figures() { echo "threads $(threads), descriptors $(descriptors), RSS $(rss_mb) MB"; }

# The idle figures of a host that has served both kinds once: the relay makes its threads at
# its first read.
curl -s -o /dev/null "$(host_url "$relay_path")"
sleep 1
idle_threads=$(threads); idle_fds=$(descriptors)
echo "host bench: wrk ${seconds}s x $runs (medians), page $(stat -c %s "$page") bytes, $(nproc) cores"
echo "host at rest: $(figures)"
# Per side, answers that were not 2xx (for the relay: 502s of a full or failing relay) and
# socket errors; the ratios count 2xx answers only.
printf '%-14s %6s %10s %10s %9s %9s %17s  %s\n' what conns host/s nginx/s ratio p99ratio "not-2xx/sockerr" "host under load"
for what in $rows; do
  path=$page_path; [ "$what" = relay ] && path=$relay_path
  for c in $counts; do
    # The host's figures are taken while its run is under way.
    ( sleep "$(awk -v s="$seconds" 'BEGIN { print s / 2 }')"; figures >"$work/load" ) &
    sampler=$!
    read -r h_rps h_p99 h_bad h_sock <<<"$(timed "$c" "$(host_url "$path")")"
    wait "$sampler" || true
    read -r n_rps n_p99 n_bad n_sock <<<"$(timed "$c" "$(nginx_url "$path")")"
    awk -v w="$what" -v c="$c" -v hr="$h_rps" -v nr="$n_rps" -v hp="$h_p99" -v np="$n_p99" \
      -v e="host $h_bad/$h_sock nginx $n_bad/$n_sock" -v load="$(cat "$work/load")" 'BEGIN {
      printf "%-14s %6d %10.0f %10.0f %8.2fx %8.2fx %17s  %s\n", (w == "page" ? "GET /" : "relayed read"), c, hr, nr,
        (nr > 0 ? hr / nr : 0), (np > 0 ? hp / np : 0), e, load }'
  done
done

# Idle connections held open (each sends nothing), while new ones keep asking.
if [ "$idle_count" -gt 0 ]; then
  echo "holding $idle_count idle connections"
  mkfifo "$work/held"
  setsid node -e '
    const net = require("net");
    const [port, count] = process.argv.slice(1).map(Number);
    const socks = [];
    let open = 0, failed = 0;
    for (let i = 0; i < count; i++) {
      const s = net.connect(port, "127.0.0.1", () => { if (++open + failed === count) console.log(open, failed); });
      s.on("error", () => { if (open + ++failed === count) console.log(open, failed); });
      socks.push(s);
    }
    process.stdin.on("end", () => process.exit(0)).resume();
  ' "$host_port" "$idle_count" <"$work/held" >"$work/held.out" &
  holder=$!
  pids+=($holder)
  exec {hold}>"$work/held"
  for _ in $(seq 1 100); do [ -s "$work/held.out" ] && break; sleep 0.1; done
  read -r held refused <"$work/held.out" || true
  echo "  connected $held, refused ${refused:-?}; host: $(figures)"
  read -r rps p99 bad sock <<<"$(timed 16 "$(host_url "$page_path")")"
  answer=$(curl -s -o /dev/null -w '%{http_code}' -m 5 "$(host_url /__radazav)" || echo none)
  echo "  while held: GET / at 16 connections $rps req/s, p99 $p99 ms, not 2xx $bad, socket errors $sock; a new connection got $answer; host: $(figures)"
  exec {hold}>&-
  wait "$holder" 2>/dev/null || true
fi

# Back to rest: how long until threads and descriptors are at their idle figures again.
for s in $(seq 0 5 60); do
  if [ "$(threads)" -le "$idle_threads" ] && [ "$(descriptors)" -le "$idle_fds" ]; then
    echo "after load: back to threads $idle_threads and descriptors $idle_fds within ${s}s; $(figures)"
    break
  fi
  [ "$s" = 60 ] && echo "after load: not back to threads $idle_threads and descriptors $idle_fds after 60s; $(figures)"
  sleep 5
done

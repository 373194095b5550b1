#!/usr/bin/env bash
# GET /getEstados (Basic credentials, an event without database) against nginx serving a
# static file of the same size, both on loopback, side by side in one run:
#  - wrk with 64 connections, then with 1,000: requests/s, p99 latency, non-2xx replies and
#    socket errors of each, and the ratios to nginx's (goals at 64 connections: requests/s
#    >= 1.0x nginx's, p99 <= 2x nginx's; the 1,000-connection round is reported only);
#  - resident memory per idle keep-alive connection: 10,000 connections each make one
#    request and are held open and idle (bench/idle_connections) while the servers' VmRSS
#    is read (nginx: master and workers summed), against the VmRSS before they opened.
# Both servers get the same request bytes.
#   bench/http_bench.sh [seconds]     (seconds of each wrk run, default 10)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-10}"
rounds=(64 1000)
idle=10000
idle_timeout_s=15  # the service's idle time-out for keep-alive connections

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
scripts/install-deps

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BENCH=ON >/dev/null
cmake --build build -j 2 --target ServidorVelmora idle_connections >/dev/null

# Every connection costs a descriptor on both sides: the servers and the idle client inherit
# this shell's limit (nginx's workers get worker_rlimit_nofile).
nofile=$((idle + 4096))
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$nofile" ]; then
  ulimit -n "$nofile" 2>/dev/null || {
    echo "http_bench: needs ulimit -n >= $nofile (hard limit $(ulimit -Hn))" >&2
    exit 1
  }
fi

work="$(mktemp -d)"
# nginx's workers run as an unprivileged user when started by root: they must read the file.
chmod 755 "$work"
server_pid=""
wrk_pid=""
idle_pid=""
cleanup() {
  local p
  for p in "$idle_pid" "$wrk_pid" "$server_pid"; do
    [ -z "$p" ] || kill "$p" 2>/dev/null || true
  done
  [ ! -f "$work/nginx.pid" ] || kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {  # first port from $1 on that nobody listens on
  local port="$1"
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port"
}
ours_port="$(free_port 18082)"
VELMORA_PORT=$ours_port build/app/ServidorVelmora --headless >"$work/server.log" 2>&1 &
server_pid=$!

auth="Authorization: Basic $(printf 'rolbe:rolbe' | base64)"
fetch() { curl -s -w '\n%{http_code}' -H "$auth" "http://127.0.0.1:$1/getEstados" || true; }
for _ in $(seq 100); do
  curl -s -o /dev/null -H "$auth" "http://127.0.0.1:$ours_port/getEstados" && break
  sleep 0.1
done
ours_reply="$(fetch "$ours_port")"
if [ "${ours_reply##*$'\n'}" != 200 ]; then
  echo "http_bench: ServidorVelmora does not answer 200: ${ours_reply:0:300}" >&2
  tail -n 20 "$work/server.log" >&2
  exit 1
fi
reply="${ours_reply%$'\n'*}"

nginx_port="$(free_port 18081)"
mkdir -p "$work/www" "$work/logs"
printf '%s' "$reply" >"$work/www/getEstados"
chmod 755 "$work/www" && chmod 644 "$work/www/getEstados"
# Room for every idle connection in one worker (the kernel need not share them evenly), and
# the listen queue our server asks for, so that 1,000 clients connecting at once wait alike.
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
worker_rlimit_nofile $nofile;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections $((idle + 2048)); }
http {
  access_log off;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $work/www;
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work"
for _ in $(seq 50); do
  [ -s "$work/nginx.pid" ] && curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break
  sleep 0.1
done
nginx_reply="$(fetch "$nginx_port")"
if [ "$nginx_reply" != "$ours_reply" ]; then
  echo "http_bench: nginx does not answer as ServidorVelmora: ${nginx_reply:0:300}" >&2
  cat "$work/logs/error.log" >&2
  exit 1
fi

# The resident memory in KB of the given processes, summed.
rss_kb() {
  local p total=0 kb
  for p in "$@"; do
    kb="$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status")"
    total=$((total + kb))
  done
  echo "$total"
}
ours_pids() { echo "$server_pid"; }
nginx_pids() {  # the master and its workers
  local master
  master="$(cat "$work/nginx.pid")"
  echo "$master"
  grep -l "^PPid:[[:space:]]*$master\$" /proc/[0-9]*/status 2>/dev/null | cut -d/ -f3 || true
}

# wrk against one server; its output goes to $work/wrk-NAME-CONNECTIONS.
run_wrk() {  # name port connections
  local out="$work/wrk-$1-$3"
  wrk -t2 -c"$3" -d"${seconds}s" --timeout 10s --latency -H "$auth" \
    "http://127.0.0.1:$2/getEstados" >"$out" 2>&1 &
  wrk_pid=$!
  wait "$wrk_pid" || {
    echo "http_bench: wrk failed against $1:" >&2
    cat "$out" >&2
    exit 1
  }
  wrk_pid=""
  sleep 1  # the closed connections are cleaned up before the next run
}
rps() { awk '/^Requests\/sec:/ {print $2}' "$work/wrk-$1-$2"; }
p99_ms() {
  awk '$1 == "99%" {
    unit = $2; sub(/^[0-9.]+/, "", unit); value = $2 + 0
    f = unit == "us" ? 0.001 : unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "m" ? 60000 : 0
    printf "%.2f", value * f
  }' "$work/wrk-$1-$2"
}
non2xx() { awk '/Non-2xx/ {n = $NF} END {print n + 0}' "$work/wrk-$1-$2"; }
socket_errors() {
  awk '/Socket errors:/ {sub(/^ *Socket errors: */, ""); s = $0} END {print s ? s : "none"}' \
    "$work/wrk-$1-$2"
}

# Opens $idle connections to a server and holds them idle while its memory is read; sets
# rss_before, rss_held, held (the client's report of opening) and still (of closing).
hold_idle() {  # port pids-function
  rss_before="$(rss_kb $($2))"
  coproc IDLE { exec build/bench/idle_connections "$1" "$idle" 2>"$work/idle.err"; }
  idle_pid=$IDLE_PID
  local out in
  exec {out}<&"${IDLE[0]}" {in}>&"${IDLE[1]}"
  if ! read -r -t 120 held <&"$out"; then
    echo "http_bench: the idle connections to port $1 failed: $(cat "$work/idle.err")" >&2
    exit 1
  fi
  sleep 1  # replies written, the server's per-request memory freed
  rss_held="$(rss_kb $($2))"
  echo >&"$in"
  read -r -t 60 still <&"$out" || still=""
  exec {out}<&- {in}>&-
  wait "$idle_pid" || {
    echo "http_bench: the server did not keep the idle connections: ${still:-no report}" \
      "$(cat "$work/idle.err")" >&2
    exit 1
  }
  idle_pid=""
  sleep 1
}

load_start="$(cut -d' ' -f1 /proc/loadavg)"
run_wrk ours "$ours_port" "${rounds[0]}"
run_wrk nginx "$nginx_port" "${rounds[0]}"
hold_idle "$ours_port" ours_pids
ours_before=$rss_before ours_held=$rss_held ours_opened=$held ours_still=$still
hold_idle "$nginx_port" nginx_pids
nginx_before=$rss_before nginx_held=$rss_held nginx_opened=$held nginx_still=$still
nginx_workers=$(($(nginx_pids | wc -l) - 1))
for c in "${rounds[@]:1}"; do
  run_wrk ours "$ours_port" "$c"
  run_wrk nginx "$nginx_port" "$c"
done

grouped() { echo "$1" | sed -e ':a' -e 's/\B[0-9]\{3\}\>/,&/' -e 'ta'; }  # 10000 -> 10,000
echo "reply body: $reply (${#reply} bytes), the same from both"
echo "wrk -t2 -d${seconds}s --timeout 10s on loopback, the same request with credentials to both;"
echo "nginx with 2 workers serves a static file; load average $load_start before the runs," \
  "$(cut -d' ' -f1 /proc/loadavg) after, on $(nproc) cores:"
for c in "${rounds[@]}"; do
  echo "  $(grouped "$c") connections:"
  for side in ours nginx; do
    [ "$side" = ours ] && name="ServidorVelmora GET /getEstados" || name="nginx static file"
    printf '    %-32s %10s requests/s, p99 %8s ms, non-2xx %s, socket errors %s\n' "$name" \
      "$(rps "$side" "$c")" "$(p99_ms "$side" "$c")" "$(non2xx "$side" "$c")" \
      "$(socket_errors "$side" "$c")"
  done
  awk -v a="$(rps ours "$c")" -v b="$(rps nginx "$c")" -v pa="$(p99_ms ours "$c")" \
    -v pb="$(p99_ms nginx "$c")" -v goals="$([ "$c" = "${rounds[0]}" ] && echo 1 || echo 0)" '
    function verdict(met) { return goals ? (met ? ": met" : ": not met") : "" }
    BEGIN {
      r = a / b; p = pa / pb
      printf "    requests/s %.2fx nginx'"'"'s%s", r, goals ? " (goal >= 1.0" verdict(r >= 1.0) ")" : ""
      printf ", p99 %.2fx nginx'"'"'s%s\n", p, goals ? " (goal <= 2.0" verdict(p <= 2.0) ")" : ""
    }'
done

echo "Resident memory per idle keep-alive connection, $(grouped "$idle") held after one request each:"
per_connection() { awk -v a="$1" -v b="$2" -v n="$idle" 'BEGIN { printf "%.2f", (b - a) / n }'; }
ours_kb="$(per_connection "$ours_before" "$ours_held")"
nginx_kb="$(per_connection "$nginx_before" "$nginx_held")"
printf '  %-32s VmRSS %7s KB before, %7s KB held: %6s KB per connection\n' "ServidorVelmora" \
  "$ours_before" "$ours_held" "$ours_kb"
printf '  %-32s VmRSS %7s KB before, %7s KB held: %6s KB per connection\n' \
  "nginx (master and $nginx_workers workers)" "$nginx_before" "$nginx_held" "$nginx_kb"
awk -v a="$ours_kb" -v b="$nginx_kb" 'BEGIN {
  if (b > 0) printf "  %.2fx nginx'"'"'s memory per connection (no goal)\n", a / b
  else print "  nginx grew by nothing: no ratio (no goal)"
}'
echo "  ServidorVelmora: $ours_opened; $ours_still (idle time-out ${idle_timeout_s} s)"
echo "  nginx:           $nginx_opened; $nginx_still"

#!/usr/bin/env bash
# What clients that hold the service's resources cost everyone else, on a throwaway MariaDB
# holding the demo shop:
#  - a static file's p99 latency (wrk, 8 connections) while 64 pooler calls of SLEEP(10)
#    wait on the database, against its p99 on the same server with nothing waiting
#    (goal: <= 50 ms);
#  - the server's peak resident memory while 32 connections each send a 64 MiB body
#    without credentials (bench/body_flood), against its peak before (goal: growth
#    <= 64 MiB in all).
#   bench/stall_bench.sh [seconds]     (seconds of each wrk run, default 8; at most 9)
# The throwaway server takes the first free port from VELMORA_BENCH_DB_PORT [23806] on.
set -euo pipefail
seconds="${1:-8}"
[ "$seconds" -le 9 ] || { echo "stall_bench: at most 9 seconds (the sleeps last 10)" >&2; exit 2; }
source "$(dirname "$0")/demo_shop.sh"
demo_shop_setup benchdb-stall 23806 ServidorVelmora pooler_request body_flood

mkdir -p "$work/www"
head -c 1024 /dev/urandom | base64 >"$work/www/index.html"
build/bench/pooler_request "select sleep(10)" >"$work/sleep.body" 2>"$work/sleep.type"

http_port=18086
while (exec 3<>"/dev/tcp/127.0.0.1/$http_port") 2>/dev/null; do http_port=$((http_port + 1)); done
VELMORA_PORT=$http_port VELMORA_DB_HOST=127.0.0.1 VELMORA_DB_PORT=$port \
  VELMORA_WEB_ROOT="$work/www" build/app/ServidorVelmora --headless >"$work/server.log" 2>&1 &
server_pid=$!
auth="Basic $(printf 'rolbe:rolbe' | base64)"
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$http_port/index.html" && break
  sleep 0.1
done

cat >"$work/p99.lua" <<'LUA'
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("p99 %.3f %d %d\n", latency:percentile(99) / 1000, summary.requests,
                         e.connect + e.read + e.write + e.timeout + e.status))
end
LUA
# "P99_MS REQUESTS FAILURES" of one wrk run on the static file.
p99() {
  wrk -t2 -c8 -d"${seconds}s" --timeout 2s -s "$work/p99.lua" "http://127.0.0.1:$http_port/index.html" \
    >"$work/wrk.out" 2>&1 || true
  awk '/^p99/ {print $2, $3, $4}' "$work/wrk.out"
}
read -r idle_p99 idle_n idle_failed <<<"$(p99)"

sleepers=()
for _ in $(seq 64); do
  curl -s -o /dev/null -m 30 -H "Authorization: $auth" -H "Content-Type: $(cat "$work/sleep.type")" \
    --data-binary "@$work/sleep.body" "http://127.0.0.1:$http_port/ExecuteCommandJSON" &
  sleepers+=($!)
done
sleep 0.5
waiting="$(mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot -p"$password" -N \
  -e "select count(*) from information_schema.processlist where info like 'select sleep(10)%'")"
read -r stall_p99 stall_n stall_failed <<<"$(p99)"
wait "${sleepers[@]}" || true

peak() { awk '/VmHWM/ {print $2}' "/proc/$server_pid/status"; }
peak_before="$(peak)"
flood="$(build/bench/body_flood "$http_port" 32 $((64 << 20)) /ExecuteCommandJSON)"
peak_after="$(peak)"

echo "stall_bench: a static file while pooler calls wait; bodies without credentials"
echo "  static file, nothing waiting:          p99 ${idle_p99} ms, ${idle_n} replies, ${idle_failed} failures"
echo "  static file, 64 SLEEP(10) calls sent:  p99 ${stall_p99} ms, ${stall_n} replies, ${stall_failed} failures (${waiting} statements running at the database)"
awk -v a="$idle_p99" -v b="$stall_p99" -v n="$stall_n" -v f="$stall_failed" 'BEGIN {
  if (n == 0) { print "  no static file answered while the calls waited (goal: p99 <= 50 ms)"; exit }
  printf "  ratio: %.2fx the p99 with nothing waiting, %d failures (goal: p99 <= 50 ms, none failing)\n", b / a, f }'
echo "$flood" | sed 's/^/  body_flood: /'
awk -v a="$peak_before" -v b="$peak_after" \
  'BEGIN { printf "  peak memory: %.1f MiB before, %.1f MiB after 32 x 64 MiB bodies: growth %.1f MiB (goal <= 64 MiB)\n", a / 1024, b / 1024, (b - a) / 1024 }'

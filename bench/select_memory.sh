#!/usr/bin/env bash
# Resident memory that a long-running service keeps after large replies: on a throwaway
# MariaDB with a table of 100,000 rows, twelve pooler selects of the whole table
# (ExecuteCommandJSON, about 11 MB of reply each), four at a time, against the service's
# resident memory right after its start (goal: at most 150 MB above it once they are done).
#   bench/select_memory.sh [rows]      (default 100000)
# Extra environment for the service (an allocator's settings, say) passes through.
# The throwaway server takes the first free port from VELMORA_BENCH_DB_PORT [23906] on.
set -euo pipefail
rows="${1:-100000}"
source "$(dirname "$0")/demo_shop.sh"
demo_shop_setup benchdb-memory 23906 ServidorVelmora pooler_request

demo_shop_rows velmora_bench_rows "$rows"
build/bench/pooler_request "select * from velmora_bench_rows" >"$work/select.body" 2>"$work/select.type"

http_port=18088
while (exec 3<>"/dev/tcp/127.0.0.1/$http_port") 2>/dev/null; do http_port=$((http_port + 1)); done
VELMORA_PORT=$http_port VELMORA_DB_HOST=127.0.0.1 VELMORA_DB_PORT=$port \
  build/app/ServidorVelmora --headless >"$work/server.log" 2>&1 &
server_pid=$!
auth="Authorization: Basic $(printf 'rolbe:rolbe' | base64)"
for _ in $(seq 50); do
  curl -s -o /dev/null -H "$auth" "http://127.0.0.1:$http_port/getEstados" && break
  sleep 0.1
done
rss() { awk '/VmRSS/ {print $2}' "/proc/$server_pid/status"; }
start_rss="$(rss)"
began=$(date +%s.%N)
select_one() {
  curl -s -o "$work/reply.$1" -w '%{http_code} %{size_download}\n' -H "$auth" \
    -H "Content-Type: $(cat "$work/select.type")" --data-binary "@$work/select.body" \
    "http://127.0.0.1:$http_port/ExecuteCommandJSON"
}
for round in 1 2 3; do
  pids=()
  for i in 1 2 3 4; do
    select_one "$i" >"$work/status.$round.$i" &
    pids+=($!)
  done
  wait "${pids[@]}"
done
took=$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
# The service gives memory back a second after its last large request.
sleep 2
end_rss="$(rss)"
echo "select_memory: 12 selects of ${rows} rows, 4 at a time"
echo "  replies: $(cat "$work"/status.* | sort | uniq -c | tr '\n' ';') in ${took} s"
awk -v a="$start_rss" -v b="$end_rss" 'BEGIN {
  printf "  resident memory: %.1f MB after start, %.1f MB after the selects: %.1f MB above (goal <= 150 MB)\n",
    a / 1024, b / 1024, (b - a) / 1024 }'

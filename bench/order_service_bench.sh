#!/usr/bin/env bash
# Requests per second of GetNumPed and Configuracao over HTTP (wrk, 32 connections), with the
# request data modules reusing open links (VELMORA_DB_POOL_SIZE, default) and with a login per
# request (VELMORA_DB_POOL_SIZE=0), against a reference client of the same run that does what
# one request needs directly with Connector/C (connect, the event's statements, close;
# bench/order_reference.cc), on a throwaway MariaDB holding the demo shop.
#   bench/order_service_bench.sh [seconds] [connections]
# The throwaway server takes the first free port from VELMORA_BENCH_DB_PORT [23606] on.
set -euo pipefail
seconds="${1:-10}"
connections="${2:-32}"
source "$(dirname "$0")/demo_shop.sh"
demo_shop_setup benchdb-orders 23606 ServidorVelmora order_reference

http_port=18083
auth="Basic $(printf 'rolbe:rolbe' | base64)"
# Starts the service with that pool size; server_pid names it.
start_server() {
  VELMORA_DB_POOL_SIZE="$1" VELMORA_PORT=$http_port VELMORA_DB_HOST=127.0.0.1 \
    VELMORA_DB_PORT=$port build/app/ServidorVelmora --headless >>"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null -H "Authorization: $auth" "http://127.0.0.1:$http_port/getEstados" && break
    sleep 0.1
  done
}
stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

declare -A bodies=(
  [GetNumPed]='numpedtab=7\r\ncodfunc=1'
  [Configuracao]='Email=ana@loja.com.br\r\nSenha=1234\r\niMei=358240051111110'
)
declare -A reference=([GetNumPed]=getnumped [Configuracao]=configuracao)

# One wrk run of an event: "requests/s p99 errors".
measure() {
  local out
  out="$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$work/$1.lua" \
    "http://127.0.0.1:$http_port/$1")"
  printf '%s %s %s\n' "$(printf '%s\n' "$out" | awk '/Requests\/sec/ {print $2}')" \
    "$(printf '%s\n' "$out" | awk '$1 == "99%" {print $2}')" \
    "$(printf '%s\n' "$out" | awk '/Non-2xx|Socket errors/ {printf "%s;", $0}')"
}

declare -A reused fresh replies
for event in GetNumPed Configuracao; do
  cat >"$work/$event.lua" <<LUA
wrk.method = "POST"
wrk.body = "${bodies[$event]}"
wrk.headers["Content-Type"] = "text/plain"
wrk.headers["Authorization"] = "$auth"
LUA
done
for size in 16 0; do
  start_server "$size"
  for event in GetNumPed Configuracao; do
    replies[$event]="$(curl -s -X POST -H "Authorization: $auth" -H 'Content-Type: text/plain' \
      --data-binary "$(printf "${bodies[$event]}")" "http://127.0.0.1:$http_port/$event")"
    if [ "$size" = 0 ]; then fresh[$event]="$(measure "$event")"; else reused[$event]="$(measure "$event")"; fi
  done
  stop_server
done

for event in GetNumPed Configuracao; do
  read -r ours p99 errors <<<"${reused[$event]}"
  read -r alone alonep99 aloneerrors <<<"${fresh[$event]}"
  theirs="$(build/bench/order_reference "$port" "$password" "${reference[$event]}" \
    "$connections" "$seconds")"
  echo "$event reply: ${replies[$event]:0:120}"
  echo "  ServidorVelmora, links reused:     $ours requests/s, p99 $p99"
  echo "  ServidorVelmora, login per request: $alone requests/s, p99 $alonep99"
  echo "  Connector/C, connect per request:  $theirs requests/s"
  awk -v a="$ours" -v b="$alone" -v c="$theirs" -v e="$event" 'BEGIN {
    printf "  %s: reuse %.2fx the login per request (goal >= 3)\n", e, a / b
    printf "  %s: reuse %.2f of the reference (goal >= 0.8)\n", e, a / c
    printf "  %s: login per request %.2f of the reference (goal >= 0.6)\n", e, b / c }'
  [ -z "$errors$aloneerrors" ] || echo "  errors: $errors $aloneerrors"
done

#!/usr/bin/env bash
# Requests per second of GetNumPed and Configuracao over HTTP (wrk, 32 connections) against a
# reference client of the same run that does what one request needs directly with
# Connector/C (connect, the event's statements, close; bench/order_reference.cc), on a
# throwaway MariaDB holding the demo shop.
#   bench/order_service_bench.sh [seconds] [connections]
# The throwaway server takes the first free port from VELMORA_BENCH_DB_PORT [23606] on.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-10}"
connections="${2:-32}"

command -v wrk >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null
}
scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BENCH=ON >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target ServidorVelmora order_reference \
  >/dev/null

work="$(mktemp -d)"
dbdir="$root/build/benchdb-orders"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  scripts/testdb stop "$dbdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

scripts/testdb stop "$dbdir" >/dev/null 2>&1 || true
port="${VELMORA_BENCH_DB_PORT:-23606}"
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
scripts/testdb start "$dbdir" "$port" demo >/dev/null
password="${VELMORA_DB_PASSWORD:-5830146qe}"
mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot -p"$password" beleza \
  -e "insert into pedido (numpedtab, dtpedido, codfunc) values ('7', CURDATE(), 1)"

http_port=18083
VELMORA_PORT=$http_port VELMORA_DB_HOST=127.0.0.1 VELMORA_DB_PORT=$port \
  build/app/ServidorVelmora --headless >"$work/server.log" 2>&1 &
server_pid=$!
auth="Basic $(printf 'rolbe:rolbe' | base64)"
for _ in $(seq 50); do
  curl -s -o /dev/null -H "Authorization: $auth" "http://127.0.0.1:$http_port/getEstados" && break
  sleep 0.1
done

declare -A bodies=(
  [GetNumPed]='numpedtab=7\r\ncodfunc=1'
  [Configuracao]='Email=ana@loja.com.br\r\nSenha=1234\r\niMei=358240051111110'
)
declare -A reference=([GetNumPed]=getnumped [Configuracao]=configuracao)

for event in GetNumPed Configuracao; do
  cat >"$work/$event.lua" <<LUA
wrk.method = "POST"
wrk.body = "${bodies[$event]}"
wrk.headers["Content-Type"] = "text/plain"
wrk.headers["Authorization"] = "$auth"
LUA
  reply="$(curl -s -X POST -H "Authorization: $auth" -H 'Content-Type: text/plain' \
    --data-binary "$(printf "${bodies[$event]}")" "http://127.0.0.1:$http_port/$event")"
  out="$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$work/$event.lua" \
    "http://127.0.0.1:$http_port/$event")"
  ours="$(printf '%s\n' "$out" | awk '/Requests\/sec/ {print $2}')"
  errors="$(printf '%s\n' "$out" | awk '/Non-2xx|Socket errors/')"
  theirs="$(build/bench/order_reference "$port" "$password" "${reference[$event]}" \
    "$connections" "$seconds")"
  echo "$event reply: ${reply:0:120}"
  echo "  ServidorVelmora over HTTP:        $ours requests/s, p99 $(printf '%s\n' "$out" | awk '$1 == "99%" {print $2}')"
  echo "  Connector/C, connect per request: $theirs requests/s"
  awk -v a="$ours" -v b="$theirs" -v e="$event" \
    'BEGIN { printf "  %s: %.2f of the reference (goal >= 0.6)\n", e, a / b }'
  [ -z "$errors" ] || echo "  $errors"
done

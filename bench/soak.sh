#!/usr/bin/env bash
# A soak: wrk drives a mix of requests at the server on loopback for a set time (64
# connections; each connection walks the mix in turn: a static file, an event without
# database, GetNumPed, Configuracao and a pooler select), on a throwaway MariaDB holding the
# demo shop. Reports requests/s, errors (non-2xx replies, socket errors and pooler replies
# that carry an error), p99 latency, and the server's resident memory after warm-up, in the
# middle and at the end.
#   bench/soak.sh [seconds] [connections]     (defaults: 600 and 64)
# The throwaway server takes the first free port from VELMORA_BENCH_DB_PORT [23706] on.
set -euo pipefail
seconds="${1:-600}"
connections="${2:-64}"
source "$(dirname "$0")/demo_shop.sh"
demo_shop_setup benchdb-soak 23706 ServidorVelmora pooler_request

mkdir -p "$work/www"
head -c 1024 /dev/urandom | base64 >"$work/www/index.html"
build/bench/pooler_request "select codprod, descricao, qtestoque, pcusto from cadprod order by codprod" \
  >"$work/pooler.body" 2>"$work/pooler.type"

http_port=18084
VELMORA_PORT=$http_port VELMORA_DB_HOST=127.0.0.1 VELMORA_DB_PORT=$port \
  VELMORA_WEB_ROOT="$work/www" build/app/ServidorVelmora --headless >"$work/server.log" 2>&1 &
server_pid=$!
auth="Basic $(printf 'rolbe:rolbe' | base64)"
for _ in $(seq 50); do
  curl -s -o /dev/null -H "Authorization: $auth" "http://127.0.0.1:$http_port/getEstados" && break
  sleep 0.1
done

# Each request of the mix answers as it should before the load starts.
check() {
  local reply
  reply="$(curl -s -w '\n%{http_code}' "$@")"
  if [ "${reply##*$'\n'}" != 200 ] || [[ "$reply" == *'"error":true'* ]]; then
    echo "soak: a request of the mix fails before the load: $* -> ${reply:0:300}" >&2
    exit 1
  fi
}
check "http://127.0.0.1:$http_port/index.html"
check -H "Authorization: $auth" "http://127.0.0.1:$http_port/getEstados"
check -H "Authorization: $auth" -H 'Content-Type: text/plain' \
  --data-binary "$(printf 'numpedtab=7\r\ncodfunc=1')" "http://127.0.0.1:$http_port/GetNumPed"
check -H "Authorization: $auth" -H "Content-Type: $(cat "$work/pooler.type")" \
  --data-binary "@$work/pooler.body" "http://127.0.0.1:$http_port/ExecuteCommandJSON"

cat >"$work/mix.lua" <<LUA
local auth = "$auth"
local f = io.open("$work/pooler.body", "rb")
local pooler = f:read("*a")
f:close()
local requests = {
  wrk.format("GET", "/index.html"),
  wrk.format("GET", "/getEstados", {["Authorization"] = auth}),
  wrk.format("POST", "/GetNumPed", {["Authorization"] = auth, ["Content-Type"] = "text/plain"},
             "numpedtab=7\r\ncodfunc=1"),
  wrk.format("POST", "/Configuracao", {["Authorization"] = auth, ["Content-Type"] = "text/plain"},
             "Email=ana@loja.com.br\r\nSenha=1234\r\niMei=358240051111110"),
  wrk.format("POST", "/ExecuteCommandJSON", {["Authorization"] = auth,
             ["Content-Type"] = "$(cat "$work/pooler.type")"}, pooler),
}
local threads = {}
function setup(thread)
  table.insert(threads, thread)
end
function init(args)
  at = 0
  failed = 0
end
function request()
  at = at % #requests + 1
  return requests[at]
end
function response(status, headers, body)
  -- A pooler reply with its error flag set is a failure too.
  if status ~= 200 or string.find(body, '"error":true', 1, true) then
    failed = failed + 1
  end
end
function done(summary, latency, requests)
  local total = 0
  for _, t in ipairs(threads) do total = total + t:get("failed") end
  io.write(string.format("failed replies: %d\n", total))
  io.write(string.format("p99 latency: %.2f ms\n", latency:percentile(99) / 1000))
end
LUA

rss() { awk '/VmRSS/ {print $2}' "/proc/$server_pid/status"; }
warm=$((seconds / 10))
wrk -t2 -c"$connections" -d"${seconds}s" --timeout 10s -s "$work/mix.lua" \
  "http://127.0.0.1:$http_port" >"$work/wrk.out" 2>&1 &
wrk_pid=$!
sleep "$warm"
rss_start=$(rss)
sleep $((seconds / 2 - warm))
rss_middle=$(rss)
wait "$wrk_pid"
rss_end=$(rss)

requests_s="$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")"
socket="$(awk '/Socket errors/' "$work/wrk.out")"
non2xx="$(awk '/Non-2xx/ {print $NF}' "$work/wrk.out")"
echo "soak: ${seconds} s, ${connections} connections, mix of static file, getEstados, GetNumPed, Configuracao, pooler select"
echo "  requests/s:     $requests_s"
awk '/failed replies|p99 latency/' "$work/wrk.out" | sed 's/^/  /'
echo "  non-2xx:        ${non2xx:-0}"
echo "  socket errors:  ${socket:-none}"
echo "  resident memory: ${rss_start} KB after ${warm} s, ${rss_middle} KB at the middle, ${rss_end} KB at the end"
awk -v a="$rss_start" -v b="$rss_end" \
  'BEGIN { printf "  growth after warm-up: %.1f%% (goal <= 5%%)\n", (b - a) * 100 / a }'

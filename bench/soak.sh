#!/usr/bin/env bash
# A soak: wrk drives a mix of requests at the server on loopback for a set time (64
# connections; each connection walks the mix in turn: a static file, an event without
# database, GetNumPed, Configuracao and a pooler select, and on every tenth walk also a
# large pooler select of 20,000 rows, about 2.3 MB of reply), on a throwaway MariaDB holding
# the demo shop. Reports requests/s, errors (non-2xx replies, socket errors and pooler replies
# that carry an error) and p99 latency of the soak after its warm-up, and the server's resident
# memory at rest (fresh, after the warm-up, after the soak: the growth over the soak and what
# the service keeps above its fresh start) and under load.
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
large_rows=20000
demo_shop_rows velmora_soak_rows "$large_rows"
build/bench/pooler_request "select * from velmora_soak_rows" >"$work/large.body" 2>/dev/null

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
check -H "Authorization: $auth" -H "Content-Type: $(cat "$work/pooler.type")" \
  --data-binary "@$work/large.body" "http://127.0.0.1:$http_port/ExecuteCommandJSON"

# The requests are formatted before wrk sets its default headers: each names its Host.
cat >"$work/mix.lua" <<LUA
local auth = "$auth"
local type = "$(cat "$work/pooler.type")"
local function req(method, path, headers, body)
  headers = headers or {}
  headers["Host"] = "127.0.0.1:$http_port"
  return wrk.format(method, path, headers, body)
end
local function read(name)
  local f = io.open(name, "rb")
  local text = f:read("*a")
  f:close()
  return text
end
local large = req("POST", "/ExecuteCommandJSON", {["Authorization"] = auth, ["Content-Type"] = type},
                  read("$work/large.body"))
local requests = {
  req("GET", "/index.html"),
  req("GET", "/getEstados", {["Authorization"] = auth}),
  req("POST", "/GetNumPed", {["Authorization"] = auth, ["Content-Type"] = "text/plain"},
      "numpedtab=7\r\ncodfunc=1"),
  req("POST", "/Configuracao", {["Authorization"] = auth, ["Content-Type"] = "text/plain"},
      "Email=ana@loja.com.br\r\nSenha=1234\r\niMei=358240051111110"),
  req("POST", "/ExecuteCommandJSON", {["Authorization"] = auth, ["Content-Type"] = type},
      read("$work/pooler.body")),
}
local threads = {}
function setup(thread)
  table.insert(threads, thread)
end
function init(args)
  at = 0
  walks = 0
  failed = 0
end
-- The mix in turn; every tenth walk ends with the large select.
function request()
  if at == #requests and walks % 10 == 9 then
    at = 0
    walks = walks + 1
    return large
  end
  if at == #requests then
    at = 0
    walks = walks + 1
  end
  at = at + 1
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
# Memory is read at rest, two seconds after a load (the service gives memory back a second
# after its last large request): fresh, after a warm-up of a tenth of the time, and after the
# rest of the soak; and once in the middle of the load.
settle=2
rss_fresh=$(rss)
warm=$((seconds / 10 > 1 ? seconds / 10 : 1))
wrk -t2 -c"$connections" -d"${warm}s" --timeout 10s -s "$work/mix.lua" \
  "http://127.0.0.1:$http_port" >"$work/warm.out" 2>&1
sleep "$settle"
rss_warm=$(rss)
rest=$((seconds - warm > 1 ? seconds - warm : 1))
wrk -t2 -c"$connections" -d"${rest}s" --timeout 10s -s "$work/mix.lua" \
  "http://127.0.0.1:$http_port" >"$work/wrk.out" 2>&1 &
wrk_pid=$!
sleep $((rest / 2))
rss_middle=$(rss)
wait "$wrk_pid"
sleep "$settle"
rss_end=$(rss)

requests_s="$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")"
socket="$(awk '/Socket errors/' "$work/wrk.out")"
non2xx="$(awk '/Non-2xx/ {print $NF}' "$work/wrk.out")"
echo "soak: ${warm} s warm-up and ${rest} s measured, ${connections} connections, mix of static file, getEstados, GetNumPed, Configuracao, pooler select, and a ${large_rows}-row select every tenth walk (1 request in 51)"
echo "  requests/s:     $requests_s"
awk '/failed replies|p99 latency/' "$work/wrk.out" | sed 's/^/  /'
echo "  non-2xx:        ${non2xx:-0}"
echo "  socket errors:  ${socket:-none}"
echo "  resident memory at rest: ${rss_fresh} KB fresh, ${rss_warm} KB after the ${warm} s warm-up, ${rss_end} KB after the ${rest} s soak (${rss_middle} KB under load in its middle)"
awk -v a="$rss_warm" -v b="$rss_end" \
  'BEGIN { printf "  growth after warm-up: %.1f%% (goal <= 5%%)\n", (b - a) * 100 / a }'
awk -v a="$rss_fresh" -v b="$rss_end" \
  'BEGIN { printf "  kept above the fresh start: %.1f MB (goal <= 150 MB)\n", (b - a) / 1024 }'

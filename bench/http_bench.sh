#!/usr/bin/env bash
# Requests per second of GET /getEstados (Basic credentials) against nginx serving a static
# file of the same size, both on loopback, measured with wrk in the same run.
#   bench/http_bench.sh [seconds] [connections]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-10}"
connections="${2:-64}"

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target ServidorVelmora >/dev/null

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ours_port=18082
nginx_port=18081
VELMORA_PORT=$ours_port build/app/ServidorVelmora --headless >"$work/server.log" 2>&1 &
server_pid=$!

auth="Authorization: Basic $(printf 'rolbe:rolbe' | base64)"
for _ in $(seq 50); do
  curl -s -o /dev/null -H "$auth" "http://127.0.0.1:$ours_port/getEstados" && break
  sleep 0.1
done
reply="$(curl -s -H "$auth" "http://127.0.0.1:$ours_port/getEstados")"

mkdir -p "$work/www" "$work/logs"
printf '%s' "$reply" >"$work/www/getEstados"
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work"
sleep 0.5

run_wrk() {  # url [header]
  if [ -n "${2:-}" ]; then
    wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "$2" "$1"
  else
    wrk -t2 -c"$connections" -d"${seconds}s" --latency "$1"
  fi
}
ours="$(run_wrk "http://127.0.0.1:$ours_port/getEstados" "$auth")"
theirs="$(run_wrk "http://127.0.0.1:$nginx_port/getEstados")"

rps() { awk '/Requests\/sec/ {print $2}'; }
p99() { awk '$1 == "99%" {print $2}'; }
ours_rps="$(printf '%s\n' "$ours" | rps)"
theirs_rps="$(printf '%s\n' "$theirs" | rps)"
echo "reply body: $reply (${#reply} bytes)"
echo "ServidorVelmora GET /getEstados: ${ours_rps} requests/s, p99 $(printf '%s\n' "$ours" | p99)"
echo "nginx static file, same size:    ${theirs_rps} requests/s, p99 $(printf '%s\n' "$theirs" | p99)"
awk -v a="$ours_rps" -v b="$theirs_rps" \
  'BEGIN { printf "ratio: %.2f of nginx requests/s (goal >= 0.50)\n", a / b }'
errors="$(printf '%s\n' "$ours" | awk '/Non-2xx|Socket errors/')"
[ -z "$errors" ] || echo "ServidorVelmora: $errors"

# Sourced by the load benchmarks (bench/order_service_bench.sh, bench/soak.sh,
# bench/select_memory.sh): installs wrk,
# builds the given targets, and starts a throwaway MariaDB holding the demo shop with one
# order header uploaded today (numpedtab 7 of seller 1). Sets root, work (a scratch folder),
# dbdir, port and password; the caller sets server_pid to the service it starts, and both
# are stopped on exit.
#   demo_shop_setup DB_FOLDER_NAME DEFAULT_PORT TARGET...
# The server takes the first free port from VELMORA_BENCH_DB_PORT [DEFAULT_PORT] on.
demo_shop_setup() {
  local name="$1" default_port="$2"
  shift 2
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  cd "$root"
  command -v wrk >/dev/null || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null
  }
  scripts/install-deps
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BENCH=ON >/dev/null
  cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target "$@" >/dev/null

  work="$(mktemp -d)"
  dbdir="$root/build/$name"
  server_pid=""
  trap demo_shop_cleanup EXIT

  scripts/testdb stop "$dbdir" >/dev/null 2>&1 || true
  port="${VELMORA_BENCH_DB_PORT:-$default_port}"
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  scripts/testdb start "$dbdir" "$port" demo >/dev/null
  password="${VELMORA_DB_PASSWORD:-5830146qe}"
  mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot -p"$password" beleza \
    -e "insert into pedido (numpedtab, dtpedido, codfunc) values ('7', CURDATE(), 1)"
}

# A table NAME of ROWS generated rows (id, a name, a price and a time) for the large selects.
#   demo_shop_rows NAME ROWS
demo_shop_rows() {
  mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot -p"$password" beleza -e "
    create table $1 (id int primary key, nome varchar(60), valor decimal(12,2), criado datetime);
    insert into $1
      select seq, concat('produto numero ', seq), seq * 1.25, '2026-01-01 10:00:00' + interval seq second
      from seq_1_to_$2;"
}

demo_shop_cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  scripts/testdb stop "$dbdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}

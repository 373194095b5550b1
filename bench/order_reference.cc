// The reference of bench/order_service_bench.sh: what one request of an event needs, done
// directly with Connector/C by N threads for a few seconds (connect, the event's statements
// as prepared statements, close), so the server's requests/s can be read against it.
//   order_reference PORT PASSWORD getnumped|configuracao THREADS SECONDS
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// main fills this by position from its first three arguments, so the field order must stay that of
// PORT, PASSWORD and EVENT.
struct Options {
  unsigned port = 0;
  std::string password;
  std::string event;
};

// Ends the whole process with status 1, whichever thread calls it, so a failed request leaves no
// rate printed. A null connection gives an empty message.
[[noreturn]] void Die(MYSQL* m, const char* what) {
  std::fprintf(stderr, "order_reference: %s: %s\n", what, m ? mysql_error(m) : "");
  std::exit(1);
}

// One prepared statement with text parameters, run and its rows read and dropped.
void Run(MYSQL* m, const char* sql, std::vector<std::string> values) {
  MYSQL_STMT* st = mysql_stmt_init(m);
  if (!st || mysql_stmt_prepare(st, sql, std::strlen(sql)) != 0) Die(m, sql);
  std::vector<MYSQL_BIND> binds(values.size());
  // Sized before the loop, because each bind keeps a pointer into this vector until the statement
  // has run.
  std::vector<unsigned long> lengths(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::memset(&binds[i], 0, sizeof binds[i]);
    lengths[i] = values[i].size();
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = values[i].data();
    binds[i].buffer_length = lengths[i];
    binds[i].length = &lengths[i];
  }
  if (!values.empty() && mysql_stmt_bind_param(st, binds.data()) != 0) Die(m, "bind");
  if (mysql_stmt_execute(st) != 0) Die(m, "execute");
  // An insert has no result columns and skips this. The rows of a select are buffered and fetched
  // to the end, so the time includes receiving them.
  if (mysql_stmt_field_count(st) > 0) {
    if (mysql_stmt_store_result(st) != 0) Die(m, "store");
    while (mysql_stmt_fetch(st) == 0) {
    }
  }
  mysql_stmt_close(st);
}

std::string Today() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  // The reentrant form, since the worker threads can call this at the same moment.
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Opens and closes its own connection, so the rate includes logging in. An event other than
// getnumped runs the configuracao statements.
void OneRequest(const Options& o) {
  MYSQL* m = mysql_init(nullptr);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(m, "127.0.0.1", "root", o.password.c_str(), "beleza", o.port, nullptr,
                          0)) {
    Die(m, "connect");
  }
  mysql_set_character_set(m, "utf8mb4");
  if (o.event == "getnumped") {
    Run(m,
        "select numped from pedido where numpedtab=? and dtpedido=? and codfunc=? order by "
        "numped desc limit 1",
        {"7", Today(), "1"});
  } else {
    Run(m, "SELECT * FROM paramgerais where CodFilial=1", {});
    Run(m, "SELECT codfunc,ativo,nome FROM cadfunc where Email=? and SenhaVendedor=?",
        {"ana@loja.com.br", "1234"});
    Run(m, "insert into log_quenra (iMei,usuario,DtConexao,HrConexao) values (?,?,?,?)",
        {"358240051111110", "Ana Souza", Today(), NowText()});
    Run(m,
        "select CriticarEstoqueAPP,AlteraPrecoAPP,DescontoProdAPP,TipoTabelaAPP from "
        "paramgerais WHERE CodFilial=1",
        {});
  }
  mysql_close(m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: order_reference PORT PASSWORD EVENT THREADS SECONDS\n");
    return 2;
  }
  Options o{static_cast<unsigned>(std::atoi(argv[1])), argv[2], argv[3]};
  int threads = std::atoi(argv[4]);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[5]));
  // Done before the threads start, because the library's global set-up, which mysql_init would
  // otherwise trigger, is not thread-safe.
  mysql_library_init(0, nullptr, nullptr);
  std::atomic<long> done{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      mysql_thread_init();
      // The deadline is tested between requests: one begun in time is finished and counted, even
      // if it ends later.
      while (std::chrono::steady_clock::now() < until) {
        OneRequest(o);
        ++done;
      }
      mysql_thread_end();
    });
  }
  for (auto& t : pool) t.join();
  // The divisor is the SECONDS argument: 1000 requests with SECONDS 5 print 200.00.
  std::printf("%.2f\n", done.load() / std::atof(argv[5]));
  return 0;
}

// The item upload (event PedidosItens) of 100 items: time and statements per item of one
// request through aCommandGet (the whole pipeline without sockets: intake, parameters, the
// upload document, the handler on a fresh data module with its own connection, its one
// transaction with the order's and the products' locks and the check for items taken
// before), against the same statements sent directly with Connector/C in one transaction
// on one connection of their own (bench/order_upload_reference.cc; goal: ours within 1.2x
// its time).
//
// The demo shop in stock mode with cut mode on, every product stocked well beyond the
// run, so each item is served whole: its figures, its stock decrease, then the order's
// totals. The server does not flush its log at the commit, which would add the same disk
// wait (milliseconds on a shared machine's disk) to both sides and bury the client side
// this benchmark measures. Each iteration uploads into a fresh order header made (and
// afterwards removed) outside the timing, so no iteration meets the items of an earlier one.
//
// Before timing, one upload of each side is recorded at the server: its counters (what each
// side sent, per item) and its general log (the texts both sides prepared and ran, in
// order, must be the same), and the items and totals both wrote are compared.
// Needs the database of scripts/bench orders (VELMORA_TEST_DB_PORT).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/order_upload_reference.h"
#include "bench/ratio_reporter.h"
#include "formats/base64.h"
#include "orders/db_settings.h"
#include "orders/dm.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"
#include "platform/error.h"
#include "tests/upload_writer.h"

namespace velmora {
namespace {

constexpr int kItems = 100;
constexpr int kRounds = 3;
// Statements sent per upload: the counters of the server that tell them apart.
constexpr const char* kCounters[] = {"Questions", "Com_stmt_prepare", "Com_stmt_execute",
                                     "Com_stmt_close"};

// The order's items: the demo shop's products in turn, at their list prices, one to three
// of each, sold by seller 1 to customer 1542.
std::vector<bench::RawItem> OrderItems() {
  struct Product {
    int code;
    double price;
  };
  const Product products[] = {{101, 15.9}, {102, 17.5}, {103, 39.9}, {104, 24}, {201, 60}};
  std::vector<bench::RawItem> items;
  for (int r = 0; r < kItems; ++r) {
    const Product& p = products[r % std::size(products)];
    const int qt = 1 + r % 3;
    char price[32], total[32];
    std::snprintf(price, sizeof price, "%.2f", p.price);
    std::snprintf(total, sizeof total, "%.2f", qt * p.price);
    items.push_back({1542, p.code, 1, std::to_string(qt), price, total, r + 1, "N"});
  }
  return items;
}

const std::vector<bench::RawItem>& Items() {
  static const std::vector<bench::RawItem> items = OrderItems();
  return items;
}

http::HttpRequest UploadRequest(const std::string& numped) {
  std::vector<testing::UploadRow> rows;
  for (const bench::RawItem& i : Items()) {
    rows.push_back({std::to_string(i.codcli), testing::Json(numped), std::to_string(i.codprod),
                    std::to_string(i.codfunc), i.qt, i.punit, i.vlliq, std::to_string(i.numitem),
                    testing::Json(i.promocao)});
  }
  http::HttpRequest r;
  r.method = "POST";
  r.url = "/PedidosItens";
  r.headers = "Host: localhost\r\nContent-Type: text/plain\r\nAuthorization: Basic " +
              formats::EncodeStrings("rolbe:rolbe");
  r.contentType = "text/plain";
  r.body =
      "DSPedidosItens=" + testing::UploadParameter(testing::ItemUploadColumns(), rows) + "\r\n";
  r.remoteAddress = "127.0.0.1";
  return r;
}

pipeline::TRESTServicePooler& Service() {
  static pipeline::TRESTServicePooler* service = [] {
    auto* s = new pipeline::TRESTServicePooler;
    s->SetServerMethodClass(pipeline::ClassOf<orders::TDM>("TDM"));
    return s;
  }();
  return *service;
}

// The bench's own connection: order headers, clean-up, the server's counters and log.
db::TDBConnection& Admin() {
  static db::TDBConnection* c = [] {
    auto* connection = new db::TDBConnection;
    db::testing::Configure(*connection);
    return connection;
  }();
  return *c;
}

std::vector<std::vector<std::string>> Rows(const std::string& sql, const std::string& numped = "") {
  db::TDBQuery q(&Admin());
  q.SetSQL(sql);
  if (db::QueryParam* p = q.FindParam("numped")) p->Value = numped;
  q.Open();
  return db::testing::RowTexts(q);
}

void Exec(const std::string& sql) { Admin().ExecSQL(sql); }

// A fresh order header, and the request that uploads the items into it.
struct Order {
  std::string numped;
  http::HttpRequest request;
};

Order NewOrder() {
  Admin().ExecSQL(
      "insert into pedido (numpedtab,dtpedido,hrpedido,codfunc,codcli,vldesconto,impresso) "
      "values ('T1',CURDATE(),CURTIME(),1,1542,0,'N')");
  Order order;
  order.numped = std::to_string(Admin().LastInsertId());
  order.request = UploadRequest(order.numped);
  return order;
}

void DropOrder(const std::string& numped) {
  db::TDBQuery q(&Admin());
  for (const char* sql : {"delete from pedidoitens where numped=:numped",
                          "delete from velmora_itens_recebidos where numped=:numped",
                          "delete from pedido where numped=:numped"}) {
    q.SetSQL(sql);
    q.ParamByName("numped").Value = numped;
    q.ExecSQL();
  }
}

// One upload of each side, in an order header of its own.
void OurUpload(const Order& order) {
  http::HttpResponse reply = Service().aCommandGet(order.request);
  if (reply.status != 200) throw Error("PedidosItens: " + reply.body);
}

void ReferenceUpload(const Order& order, bench::Preparing preparing) {
  bench::RawItemUpload(bench::RawServerFromEnvironment(), order.numped, Items(), preparing);
}

// What the server saw of one upload: its counters' growth and its general log, each
// entry "Command text" (the text of prepared and plain statements; executions are
// logged with their values, so only the command counts).
struct Sent {
  std::map<std::string, double> counters;
  std::vector<std::string> log;
};

std::map<std::string, double> Counters() {
  std::string names;
  for (const char* c : kCounters) names += std::string(names.empty() ? "'" : ",'") + c + "'";
  std::map<std::string, double> out;
  for (const auto& row : Rows("SHOW GLOBAL STATUS WHERE Variable_name IN (" + names + ")")) {
    out[row[0]] = std::stod(row[1]);
  }
  return out;
}

// What an upload wrote: the order's items and totals.
std::vector<std::vector<std::string>> Written(const std::string& numped) {
  auto items = Rows(
      "select numitem,codcli,dtpedido,codprod,codfunc,qt,punit,vlliq,promocao,percomissao,"
      "vlcomissao,pcusto,vlcusto,vllucro,perlucro,vllucroreal,perlucroreal from pedidoitens "
      "where numped=:numped order by numitem",
      numped);
  auto totals = Rows(
      "select vltotal,vlliquido,vlorigin,vldesconto,vlcusto,vlcomissao,PercComiss,perlucro,"
      "perlucroreal,vlpcustovenda,vlpcustovendareal from pedido where numped=:numped",
      numped);
  items.insert(items.end(), totals.begin(), totals.end());
  return items;
}

// `written` gets the rows the upload wrote, read after the counters (the reading's own
// statements are not the upload's).
Sent Record(const std::function<void(const Order&)>& upload,
            std::vector<std::vector<std::string>>& written) {
  // The counters also count their own reading.
  std::map<std::string, double> a = Counters(), b = Counters();
  const Order order = NewOrder();
  Exec("SET GLOBAL general_log=OFF");
  Exec("SET GLOBAL log_output='TABLE'");
  Exec("TRUNCATE TABLE mysql.general_log");
  Exec("SET GLOBAL general_log=ON");
  std::map<std::string, double> before = Counters();
  upload(order);
  std::map<std::string, double> after = Counters();
  Exec("SET GLOBAL general_log=OFF");
  written = Written(order.numped);
  Sent sent;
  for (const char* c : kCounters) sent.counters[c] = after[c] - before[c] - (b[c] - a[c]);
  for (const auto& row : Rows("select command_type, CAST(argument AS CHAR) from "
                              "mysql.general_log where thread_id <> CONNECTION_ID()")) {
    sent.log.push_back(row[0] == "Execute" ? row[0] : row[0] + " " + row[1]);
  }
  // How a side lets its link go (the reference closes it, the service keeps it for the next
  // request) is not the upload's work.
  while (!sent.log.empty() && sent.log.back().rfind("Quit", 0) == 0) sent.log.pop_back();
  DropOrder(order.numped);
  return sent;
}

// Both sides' uploads recorded and compared: what they sent per item, and whether they sent
// the same commands and texts and wrote the same rows (the reasons they differ, if any).
struct SameWork {
  std::map<std::string, double> ours, reference;  // per item, by counter
  std::vector<std::string> differences;
};

SameWork CheckSameWork() {
  std::vector<std::vector<std::string>> ourRows, referenceRows;
  Sent ours = Record(OurUpload, ourRows);
  Sent reference = Record(
      [](const Order& order) { ReferenceUpload(order, bench::Preparing::kOnce); }, referenceRows);
  SameWork out;
  for (const char* c : kCounters) {
    out.ours[c] = ours.counters[c] / kItems;
    out.reference[c] = reference.counters[c] / kItems;
    if (ours.counters[c] != reference.counters[c]) {
      out.differences.push_back(std::string(c) + " (ours " + std::to_string(ours.counters[c]) +
                                ", Connector/C " + std::to_string(reference.counters[c]) + ")");
    }
  }
  size_t at = 0;
  while (at < ours.log.size() && at < reference.log.size() && ours.log[at] == reference.log[at]) {
    ++at;
  }
  if (at < ours.log.size() || at < reference.log.size()) {
    auto entry = [at](const std::vector<std::string>& log) {
      std::string e = at < log.size() ? log[at] : "<end>";
      for (size_t n = e.find('\n'); n != std::string::npos; n = e.find('\n', n))
        e.replace(n, 1, "\\n");
      return e;
    };
    out.differences.push_back("command " + std::to_string(at + 1) + " of the general log: ours \"" +
                              entry(ours.log) + "\", Connector/C \"" + entry(reference.log) + "\"");
  }
  if (ourRows != referenceRows || ourRows.size() != size_t{kItems} + 1) {
    out.differences.push_back("the items and totals written");
  }
  return out;
}

// The first failure of an upload while timed.
std::string& Failure() {
  static std::string failure;
  return failure;
}

void BM_Upload(benchmark::State& state, const std::function<void(const Order&)>& upload) {
  for (auto _ : state) {
    state.PauseTiming();
    const Order order = NewOrder();
    state.ResumeTiming();
    try {
      upload(order);
    } catch (const std::exception& e) {
      if (Failure().empty()) Failure() = e.what();
      state.SkipWithError(e.what());
    }
    state.PauseTiming();
    DropOrder(order.numped);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  if (!db::testing::HaveTestDatabase()) {
    std::fprintf(stderr,
                 "order_upload_bench needs a database: run it through scripts/bench orders\n");
    return 2;
  }
  bench::RawServer server = bench::RawServerFromEnvironment();
  orders::DbSettings& settings = orders::DatabaseSettings();
  settings.host = server.host;
  settings.port = std::to_string(server.port);
  settings.password = server.password;
  SameWork same;
  try {
    Exec("update paramgerais set PedidosOrcamentoAPP='N', CortarEstoqueAPP='S'");
    Exec("update cadprod set qtestoque=1000000000");
    Exec("SET GLOBAL innodb_flush_log_at_trx_commit=0");
    // The first upload makes the service's record of uploaded items; the recorded ones
    // find it there.
    const Order first = NewOrder();
    OurUpload(first);
    DropOrder(first.numped);
    orders::ConnectionPool().Clear();  // both sides' recorded uploads log in anew
    same = CheckSameWork();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "order_upload_bench: %s\n", e.what());
    return 1;
  }
  if (!same.differences.empty()) {
    std::fprintf(stderr, "order_upload_bench: the reference no longer does the handler's work:\n");
    for (const std::string& d : same.differences) std::fprintf(stderr, "  %s differ\n", d.c_str());
    return 1;
  }

  // The sides take turns, round after round, so that a spell of load from elsewhere on the
  // machine falls on all of them; each side's figure is its median round.
  const std::pair<const char*, std::function<void(const Order&)>> sides[] = {
      {"ours", OurUpload},
      {"reference", [](const Order& order) { ReferenceUpload(order, bench::Preparing::kOnce); }},
      {"prepared-every-run",
       [](const Order& order) { ReferenceUpload(order, bench::Preparing::kEveryRun); }}};
  auto name = [](const char* side, int round) {
    return "upload/" + std::string(side) + "/" + std::to_string(round);
  };
  for (int round = 1; round <= kRounds; ++round) {
    for (const auto& [side, upload] : sides) {
      benchmark::RegisterBenchmark(name(side, round).c_str(),
                                   [upload](benchmark::State& state) { BM_Upload(state, upload); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Microseconds per item of a side's median round.
  auto perItem = [&](const char* side) {
    std::vector<double> rounds;
    for (int round = 1; round <= kRounds; ++round) {
      if (double s = reporter.Seconds(name(side, round) + "/real_time"); s > 0) rounds.push_back(s);
    }
    if (rounds.empty()) return 0.0;
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2] / kItems * 1e6;
  };
  const double ours = perItem("ours"), reference = perItem("reference"),
               everyRun = perItem("prepared-every-run");
  if (!Failure().empty()) {
    std::fprintf(stderr, "order_upload_bench: an upload failed: %s\n", Failure().c_str());
    return 1;
  }
  if (ours <= 0 || reference <= 0) return 0;  // filtered out
  std::printf(
      "\nPedidosItens of %d items against the same statements sent with Connector/C (median "
      "of %d rounds; one transaction each, its commit not flushed to disk):\n",
      kItems, kRounds);
  std::printf(
      "  time per item:       ours %4.0f us, Connector/C %4.0f us: %.2fx the time of the "
      "reference (goal <= 1.2)\n",
      ours, reference, ours / reference);
  std::printf("  statements per item: ours %.2f, Connector/C %.2f (the server's Questions)\n",
              same.ours["Questions"], same.reference["Questions"]);
  std::printf(
      "    each side per item: %.2f prepared, %.2f executed, %.2f closed; the same texts "
      "in the same order, the same rows written\n",
      same.ours["Com_stmt_prepare"], same.ours["Com_stmt_execute"], same.ours["Com_stmt_close"]);
  if (everyRun > 0) {
    std::printf(
        "  Connector/C preparing each text for every run: %.0f us per item, ours "
        "%.2fx its time\n",
        everyRun, ours / everyRun);
  }
  return 0;
}

// The database pooler over HTTP (a real service on a local port, requests written as pooler
// clients write them, each on a connection of its own) against references of the same run:
//   - ExecuteCommandJSON of a 1,000-row select against the same read and the same dataset
//     JSON done in-process on a fresh connection (the ratio is reported);
//   - ApplyUpdates of a batch of 10,000 inserted rows (committed every 100 rows, the data
//     module's CommitRecords) against Connector/C running one prepared insert per row,
//     committed every 100 rows (goal: ours within 1.5x its time);
//   - ApplyUpdates_MassiveCache of 1 master row and 1,000 detail rows whose link column takes
//     the master's generated key, against the same inserts in one transaction with
//     Connector/C (goal: within 1.5x).
// Before timing, each request is checked: the select's reply holds its 1,000 rows, the batch
// and the cache read back into the lines they were written with, and one run of each side
// writes the same rows. A reply with Error true is reported as the case's failure.
// Needs the database of scripts/bench pooler (VELMORA_TEST_DB_PORT).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/pooler_reference.h"
#include "bench/ratio_reporter.h"
#include "formats/dataset_json.h"
#include "formats/json_value.h"
#include "orders/db_settings.h"
#include "orders/dm.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"
#include "platform/error.h"
#include "pooler/massive_buffer.h"
#include "pooler/massive_cache.h"
#include "pooler/pooler_commands.h"
#include "tests/massive_writer.h"
#include "tests/pooler_client.h"

namespace velmora {
namespace {

using formats::TObjectValue;
using testing::Cell;
using testing::Field;
using testing::InsertLine;
using testing::MassiveBatchDef;
using testing::PoolerReply;
using testing::PoolerRequest;

constexpr int kSelectRows = 1000;
constexpr int kBatchRows = 10000;
constexpr int kCommitRecords = 100;
constexpr int kDetailRows = 1000;
constexpr int kRounds = 3;
// Each write case's run is long enough alone: a fixed count of runs per round.
constexpr int kWriteIterations = 2;
constexpr char kSelect[] = "SELECT id, nome, qtd, codigo FROM bench_leitura ORDER BY id";

pipeline::TRESTServicePooler& Service() {
  static pipeline::TRESTServicePooler* service = [] {
    auto* s = new pipeline::TRESTServicePooler;
    s->ServicePort = 0;
    s->SetServerMethodClass(pipeline::ClassOf<orders::TDM>("TDM"));
    s->SetPoolerCommands(pooler::PoolerCommandSet());
    s->SetActive(true);
    return s;
  }();
  return *service;
}

// The bench's own connection: tables, clean-up and checks.
db::TDBConnection& Admin() {
  static db::TDBConnection* c = [] {
    auto* connection = new db::TDBConnection;
    db::testing::Configure(*connection);
    connection->AutoCommitUpdates = true;
    return connection;
  }();
  return *c;
}

void Exec(const std::string& sql) { Admin().ExecSQL(sql); }

std::vector<std::vector<std::string>> Rows(const std::string& sql) {
  db::TDBQuery q(&Admin());
  q.SetSQL(sql);
  q.Open();
  return db::testing::RowTexts(q);
}

std::vector<bench::PoolerRow> SampleRows(int count, const char* prefix) {
  std::vector<bench::PoolerRow> rows;
  for (int i = 1; i <= count; ++i) {
    rows.push_back({std::string(prefix) + " " + std::to_string(i), i, 1 + i % 50});
  }
  return rows;
}

// The tables both sides write, emptied before each run.
void EmptyTables() {
  for (const char* table : {"bench_item", "bench_pedido", "bench_pedidoitem"}) {
    Exec(std::string("TRUNCATE TABLE ") + table);
  }
}

void CreateTables() {
  for (const char* sql : {
           "DROP TABLE IF EXISTS bench_leitura, bench_item, bench_pedido, bench_pedidoitem",
           "CREATE TABLE bench_leitura (id INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(40), "
           "qtd INT, codigo INT) ENGINE=InnoDB",
           "CREATE TABLE bench_item (id INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(40), "
           "qtd INT, codigo INT) ENGINE=InnoDB",
           "CREATE TABLE bench_pedido (numped INT AUTO_INCREMENT PRIMARY KEY, cliente "
           "VARCHAR(40)) ENGINE=InnoDB",
           "CREATE TABLE bench_pedidoitem (numped INT NOT NULL, numitem INT NOT NULL, produto "
           "VARCHAR(40), qtd INT, PRIMARY KEY (numped, numitem)) ENGINE=InnoDB",
       }) {
    Exec(sql);
  }
  std::string values;
  for (const bench::PoolerRow& r : SampleRows(kSelectRows, "leitura")) {
    values += (values.empty() ? "('" : ", ('") + r.text + "', " + std::to_string(r.first) + ", " +
              std::to_string(r.second) + ")";
  }
  Exec("INSERT INTO bench_leitura (nome, qtd, codigo) VALUES " + values);
}

// The requests, written once.
std::string SelectRequest() {
  return PoolerRequest("ExecuteCommandJSON").Text("SQL", kSelect).Flag("Execute", false).Build();
}

std::string BatchText() {
  MassiveBatchDef batch;
  batch.tableName = "bench_item";
  batch.fields = {Field("nome", TObjectValue::ovString, "", 40),
                  Field("qtd", TObjectValue::ovInteger), Field("codigo", TObjectValue::ovInteger)};
  for (const bench::PoolerRow& r : SampleRows(kBatchRows, "item")) {
    batch.lines.push_back(
        InsertLine({Cell(r.text), Cell(std::to_string(r.first)), Cell(std::to_string(r.second))}));
  }
  return testing::MassiveBuffer(batch);
}

std::string CacheText() {
  MassiveBatchDef order;
  order.tableName = "bench_pedido";
  order.reflectChanges = true;
  order.myCompTag = "dsPedido";
  order.fields = {Field("numped", TObjectValue::ovAutoInc, "KA"),
                  Field("cliente", TObjectValue::ovString, "", 40),
                  Field(std::string(pooler::kBookmarkField), TObjectValue::ovInteger)};
  order.lines = {InsertLine({Cell("-1"), Cell("Ana"), Cell("1")})};

  MassiveBatchDef items;
  items.tableName = "bench_pedidoitem";
  items.reflectChanges = true;
  items.myCompTag = "dsItens";
  items.masterCompTag = "dsPedido";
  items.linkFields = {{"numped", "numped"}};
  items.fields = {
      Field("numped", TObjectValue::ovInteger, "K"), Field("numitem", TObjectValue::ovInteger, "K"),
      Field("produto", TObjectValue::ovString, "", 40), Field("qtd", TObjectValue::ovInteger),
      Field(std::string(pooler::kBookmarkField), TObjectValue::ovInteger)};
  for (const bench::PoolerRow& r : SampleRows(kDetailRows, "produto")) {
    items.lines.push_back(
        InsertLine({Cell("-1"), Cell(std::to_string(r.first)), Cell(r.text),
                    Cell(std::to_string(r.second)), Cell(std::to_string(r.first))}));
  }
  return testing::MassiveCacheText({testing::MassiveBuffer(order), testing::MassiveBuffer(items)});
}

const std::string& Request(const std::string& which) {
  static const std::string select = SelectRequest();
  static const std::string batch =
      PoolerRequest("ApplyUpdates").Text("Massive", BatchText()).Build();
  static const std::string cache =
      PoolerRequest("ApplyUpdates_MassiveCache").Text("MassiveCache", CacheText()).Build();
  return which == "select" ? select : which == "batch" ? batch : cache;
}

// The batch and the cache read back into what was written (the pooler's own readers).
void CheckRequestWriting() {
  pooler::TMassiveDatasetBuffer buffer;
  buffer.FromJSON(BatchText());
  if (buffer.RecordCount() != kBatchRows || buffer.Fields().size() != 3 ||
      buffer.Line(kBatchRows - 1).Values[1].Text() != "item " + std::to_string(kBatchRows)) {
    throw Error("the batch does not read back into its rows");
  }
  pooler::MassiveCache cache(CacheText());
  if (cache.BatchCount() != 2) throw Error("the cache does not hold two batches");
  cache.ReadBatch(0, buffer);
  if (buffer.RecordCount() != 1 || !buffer.ReflectChanges()) throw Error("the master batch");
  cache.ReadBatch(1, buffer);
  if (buffer.RecordCount() != kDetailRows || buffer.MasterCompTag() != "dsPedido" ||
      !buffer.MasterFieldOf("numped")) {
    throw Error("the detail batch does not read back with its link");
  }
}

// One request on a fresh HTTP connection; a reply of another status raised.
testing::RawResponse Post(const std::string& which) {
  testing::RawResponse reply = testing::Fetch(Service().BoundPort(), Request(which));
  if (reply.status != 200) {
    throw Error(which + ": status " + std::to_string(reply.status) + " " + reply.body);
  }
  return reply;
}

// Update replies are small: read whole, their failure raised.
void PostUpdate(const std::string& which, const char* command) {
  PoolerReply reply = testing::ReadReply(Post(which));
  if (reply.Error()) throw Error(std::string(command) + " answered Error true: " + reply.Message());
}

// The in-process reference of the select: the read and the driver's dataset JSON.
std::string ReadAndRender() {
  db::TDBConnection c;
  db::testing::Configure(c);
  db::TDBQuery q(&c);
  q.SetSQL(kSelect);
  q.Open();
  formats::TJSONValue value;
  value.SetUtf8SpecialChars(true);
  formats::DatasetJsonOptions options;
  options.tableName = "RESULTDATA";
  options.mode = formats::TJsonMode::jmEnvelope;
  formats::LoadFromDataset(value, q, options);
  return value.ToJSON();
}

// What a side wrote, compared between the sides.
std::vector<std::vector<std::string>> Written(const std::string& which) {
  if (which == "batch") return Rows("SELECT nome, qtd, codigo FROM bench_item ORDER BY id");
  auto rows = Rows(
      "SELECT p.cliente, i.numitem, i.produto, i.qtd FROM bench_pedidoitem i JOIN bench_pedido "
      "p ON p.numped = i.numped ORDER BY i.numitem");
  auto count = Rows("SELECT COUNT(*) FROM bench_pedido");
  rows.push_back(count[0]);
  return rows;
}

struct Side {
  std::string name;
  std::function<void()> run;
};

// Each side's failures, told once however many rounds met them.
std::set<std::string>& Failures() {
  static std::set<std::string> failures;
  return failures;
}

void BM_Side(benchmark::State& state, const Side& side, bool writes) {
  for (auto _ : state) {
    if (writes) {
      state.PauseTiming();
      EmptyTables();
      state.ResumeTiming();
    }
    try {
      side.run();
    } catch (const std::exception& e) {
      Failures().insert(side.name + ": " + e.what());
      state.SkipWithError(e.what());
      break;
    }
  }
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  if (!db::testing::HaveTestDatabase()) {
    std::fprintf(stderr, "pooler_bench needs a database: run it through scripts/bench pooler\n");
    return 2;
  }
  bench::RawServer server = bench::RawServerFromEnvironment();
  orders::DbSettings& settings = orders::DatabaseSettings();
  settings.host = server.host;
  settings.port = std::to_string(server.port);
  settings.password = server.password;

  const std::vector<bench::PoolerRow> batchRows = SampleRows(kBatchRows, "item");
  const std::vector<bench::PoolerRow> detailRows = SampleRows(kDetailRows, "produto");
  const std::pair<std::string, std::vector<Side>> cases[] = {
      {"select", {{"http", [] { Post("select"); }}, {"in-process", [] { ReadAndRender(); }}}},
      {"batch",
       {{"http", [] { PostUpdate("batch", "ApplyUpdates"); }},
        {"connector-c", [&] { bench::RawInsertRows(server, batchRows, kCommitRecords); }}}},
      {"cache",
       {{"http", [] { PostUpdate("cache", "ApplyUpdates_MassiveCache"); }},
        {"connector-c", [&] { bench::RawOrderWithItems(server, "Ana", detailRows); }}}},
  };

  // The same work on both sides, checked before timing; a side that fails is timed all the
  // same so that its failure shows in the report.
  std::vector<std::string> checks;
  try {
    Exec("SET GLOBAL innodb_flush_log_at_trx_commit=0");
    CreateTables();
    CheckRequestWriting();
    PoolerReply select = velmora::testing::Send(
        Service().BoundPort(),
        PoolerRequest("ExecuteCommandJSON").Text("SQL", kSelect).Flag("Execute", false));
    if (select.Error() || select.Text("Result").find("\"leitura 1000\"") == std::string::npos) {
      throw Error("the select's reply lacks its rows: " + select.Message());
    }
    for (const auto& [which, sides] : cases) {
      if (which == "select") continue;
      std::vector<std::vector<std::vector<std::string>>> written;
      for (const Side& side : sides) {
        EmptyTables();
        try {
          side.run();
          written.push_back(Written(which));
        } catch (const std::exception& e) {
          checks.push_back(which + "/" + side.name + " not checked: " + e.what());
        }
      }
      const size_t expected = which == "batch" ? kBatchRows : kDetailRows + 1;
      for (const auto& rows : written) {
        if (rows.size() != expected) throw Error(which + ": a side wrote too few rows");
      }
      if (written.size() == 2 && written[0] != written[1]) {
        throw Error(which + ": the sides wrote different rows");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pooler_bench: %s\n", e.what());
    return 1;
  }

  auto name = [](const std::string& which, const std::string& side, int round) {
    return which + "/" + side + "/" + std::to_string(round);
  };
  for (int round = 1; round <= kRounds; ++round) {
    for (const auto& [which, sides] : cases) {
      for (const Side& side : sides) {
        bool writes = which != "select";
        Side named{which + "/" + side.name, side.run};
        auto* b = benchmark::RegisterBenchmark(
            name(which, side.name, round).c_str(),
            [named, writes](benchmark::State& state) { BM_Side(state, named, writes); });
        b->Unit(benchmark::kMillisecond)->UseRealTime();
        if (writes) b->Iterations(kWriteIterations);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Milliseconds of a side's median round; 0 when it did not run.
  auto median = [&](const std::string& which, const std::string& side) {
    std::vector<double> rounds;
    for (int round = 1; round <= kRounds; ++round) {
      const std::string runName =
          name(which, side, round) +
          (which == "select" ? "" : "/iterations:" + std::to_string(kWriteIterations)) +
          "/real_time";
      if (double s = reporter.Seconds(runName); s > 0) {
        rounds.push_back(s);
      }
    }
    if (rounds.empty()) return 0.0;
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2] * 1e3;
  };
  std::printf(
      "\nThe pooler over HTTP against references of the same run (median of %d rounds; "
      "commits not flushed to disk):\n",
      kRounds);
  struct Line {
    const char* which;
    const char* reference;
    const char* what;
    const char* goal;
  } lines[] = {
      {"select", "in-process",
       "ExecuteCommandJSON, 1,000-row select, against the read and its JSON in-process", ""},
      {"batch", "connector-c",
       "ApplyUpdates, 10,000 inserted rows, against Connector/C prepared inserts, commit every "
       "100",
       " (goal <= 1.5)"},
      {"cache", "connector-c",
       "ApplyUpdates_MassiveCache, 1 master + 1,000 details, against the same statements through "
       "Connector/C in one "
       "transaction",
       " (goal <= 1.5)"},
  };
  for (const Line& l : lines) {
    double ours = median(l.which, "http"), reference = median(l.which, l.reference);
    std::printf("  %s:\n", l.what);
    if (ours > 0 && reference > 0) {
      std::printf("    ours %.1f ms, reference %.1f ms: %.2fx the time of the reference%s\n", ours,
                  reference, ours / reference, l.goal);
    } else {
      std::printf("    ours %s, reference %.1f ms: no ratio\n", ours > 0 ? "ran" : "failed",
                  reference);
    }
  }
  for (const std::string& c : checks) std::printf("  %s\n", c.c_str());
  for (const std::string& f : Failures()) std::printf("  failed: %s\n", f.c_str());
  return Failures().empty() ? 0 : 1;
}

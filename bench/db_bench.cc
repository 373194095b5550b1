// Speed of the database side, each against a reference in the same run: reading rows
// through TDBQuery against a raw Connector/C loop, rendering them as dataset JSON against
// nlohmann::json, loading an upload document, and a connection per data module against
// one kept open. Needs the database of scripts/bench (VELMORA_TEST_DB_PORT).
#include <mysql.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/upload_document.h"
#include "formats/dataset_json.h"
#include "formats/storage_json.h"
#include "platform/db/mem_table.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"

namespace velmora {
namespace {

// The insert, the upload document and the per-row figure in main all use this count. The "10
// columns" in main's printout is plain text, so a column added to the table must be changed there
// by hand.
constexpr int kRows = 10000;
constexpr char kSelect[] = "SELECT * FROM bench_rows";

void Configure(db::TDBConnection& c) { db::testing::Configure(c); }

// Drops and rebuilds the table, so repeated runs start from the same rows. It must finish before
// the read, JSON and connection benchmarks run, as they all select from bench_rows.
void Prepare() {
  db::TDBConnection c;
  Configure(c);
  c.ExecSQL("DROP TABLE IF EXISTS bench_rows");
  c.ExecSQL(
      "CREATE TABLE bench_rows (id INT PRIMARY KEY, codcli INT, nome VARCHAR(60), cidade "
      "VARCHAR(40), preco DECIMAL(15,2), qt DOUBLE, dia DATE, momento DATETIME, ativo CHAR(1), "
      "obs VARCHAR(100))");
  db::TDBQuery ins(&c);
  ins.SetSQL(
      "INSERT INTO bench_rows VALUES (:id, :codcli, :nome, :cidade, :preco, :qt, :dia, :momento, "
      ":ativo, :obs)");
  // Each pass appends one value to every parameter, so all ten arrays reach kRows entries and
  // entry i of each makes up row i. Skipping a push_back for one column would shift its later
  // values against the other columns. Row 7 gets codcli 1007, preco 8.75, ativo "S" and a text in
  // obs.
  for (int i = 0; i < kRows; ++i) {
    ins.ParamByName("id").ArrayValues.push_back(i);
    ins.ParamByName("codcli").ArrayValues.push_back(1000 + i % 500);
    ins.ParamByName("nome").ArrayValues.push_back("Cliente n\xC3\xBAmero " + std::to_string(i));
    ins.ParamByName("cidade").ArrayValues.push_back(i % 2 ? "S\xC3\xA3o Paulo" : "Curitiba");
    ins.ParamByName("preco").ArrayValues.push_back(i * 1.25);
    ins.ParamByName("qt").ArrayValues.push_back(i / 3.0);
    ins.ParamByName("dia").ArrayValues.push_back(Variant::DateTime(44778 + i % 365));
    // The value counts days, so .5 is noon and each step of 1/1000 adds 86.4 seconds. The 10,000
    // rows span just under ten days.
    ins.ParamByName("momento").ArrayValues.push_back(Variant::DateTime(44778.5 + i / 1000.0));
    ins.ParamByName("ativo").ArrayValues.push_back(i % 3 ? "S" : "N");
    // Every fourth row holds a null, and the quotes in the other texts make the JSON writers
    // escape.
    ins.ParamByName("obs").ArrayValues.push_back(
        i % 4 ? Variant("observa\xC3\xA7\xC3\xA3o \"curta\"") : Variant::Null());
  }
  // The benchmarks read through other connections, so the rows have to be committed before c is
  // destroyed.
  c.StartTransaction();
  ins.Execute(kRows);
  c.Commit();
}

void BM_TDBQueryRead(benchmark::State& state) {
  db::TDBConnection c;
  Configure(c);
  db::TDBQuery q(&c);
  q.SetSQL(kSelect);
  for (auto _ : state) {
    q.Open();
    benchmark::DoNotOptimize(q.RecordCount());
  }
}

void BM_RawConnectorRead(benchmark::State& state) {
  db::TDBConnection c;
  Configure(c);
  // The handle is borrowed from c, so it is not closed here and must not outlive c.
  MYSQL* m = static_cast<MYSQL*>(c.Handle());
  for (auto _ : state) {
    // The length leaves out the terminating zero of the array: sizeof gives 25, the statement has
    // 24 characters.
    mysql_real_query(m, kSelect, sizeof kSelect - 1);
    MYSQL_RES* res = mysql_store_result(m);
    unsigned n = mysql_num_fields(res);
    size_t total = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      // The lengths belong to the row just fetched, so they are asked for again after each
      // mysql_fetch_row. A null cell has a null pointer and adds 0.
      unsigned long* lengths = mysql_fetch_lengths(res);
      for (unsigned i = 0; i < n; ++i) total += row[i] ? lengths[i] : 0;
    }
    mysql_free_result(res);
    benchmark::DoNotOptimize(total);
  }
}

// Runs the query on the first call and hands the same open result to all three JSON benchmarks,
// which call it before their timed loops. As q is declared after c, it is destroyed first, while
// its connection still exists.
db::TDBQuery& Rows() {
  static db::TDBConnection c;
  static db::TDBQuery q(&c);
  if (!q.Active()) {
    Configure(c);
    q.SetSQL(kSelect);
    q.Open();
  }
  return q;
}

void BM_RenderEnvelope(benchmark::State& state) {
  db::TDBQuery& q = Rows();
  for (auto _ : state) {
    formats::TJSONValue v;
    // Apart from the name and the mode, the options equal those in BM_RenderPure, so the two
    // timings differ by the output form.
    formats::LoadFromDataset(
        v, q, {"RESULTDATA", false, 0, "", "", formats::TJsonMode::jmEnvelope, false});
    benchmark::DoNotOptimize(v.ToJSON().size());
  }
}

void BM_RenderPure(benchmark::State& state) {
  db::TDBQuery& q = Rows();
  for (auto _ : state) {
    formats::TJSONValue v;
    formats::LoadFromDataset(v, q,
                             {"cliente", false, 0, "", "", formats::TJsonMode::jmPureJSON, false});
    benchmark::DoNotOptimize(v.ToJSON().size());
  }
}

// The same rows as an array of objects, built and serialised by nlohmann::json.
void BM_NlohmannRows(benchmark::State& state) {
  db::TDBQuery& q = Rows();
  for (auto _ : state) {
    nlohmann::json rows = nlohmann::json::array();
    for (size_t r = 0; r < q.RecordCount(); ++r) {
      nlohmann::json row = nlohmann::json::object();
      for (size_t f = 0; f < q.FieldCount(); ++f) {
        const Variant& v = q.Value(r, f);
        const std::string& name = q.Fields()[f].Name;
        switch (v.type()) {
          case Variant::Type::kNull:
            row[name] = nullptr;
            break;
          case Variant::Type::kInteger:
            row[name] = v.ToInt64();
            break;
          case Variant::Type::kFloat:
            row[name] = v.ToDouble();
            break;
          case Variant::Type::kDateTime:
            // Turns days into milliseconds and writes them as a string: 44778.5 becomes
            // "3868862400000". That needs 64 bits, and no offset to another epoch is applied.
            row[name] = std::to_string(static_cast<int64_t>(v.ToDouble() * 86400000.0));
            break;
          default:
            row[name] = v.ToString();
            break;
        }
      }
      // Moving avoids a deep copy of each row, which would slow the reference and flatter the
      // ratios.
      rows.push_back(std::move(row));
    }
    benchmark::DoNotOptimize(rows.dump().size());
  }
}

void BM_LoadUpload(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles on an
  // iteration count.
  static const std::string doc = bench::ItemUploadDocument(kRows);
  for (auto _ : state) {
    db::TMemTable t;
    formats::LoadFromJSONStorage(t, doc);
    benchmark::DoNotOptimize(t.RecordCount());
  }
}

// Creating, configuring and destroying the connection all fall inside the timed loop. The query
// fetches a single row by primary key, so its own share stays small.
void BM_ConnectionPerModule(benchmark::State& state) {
  for (auto _ : state) {
    db::TDBConnection c;
    Configure(c);
    db::TDBQuery q(&c);
    q.SetSQL("SELECT nome FROM bench_rows WHERE id = 7");
    q.Open();
    benchmark::DoNotOptimize(q.RecordCount());
  }
}

void BM_ConnectionKeptOpen(benchmark::State& state) {
  db::TDBConnection c;
  Configure(c);
  db::TDBQuery q(&c);
  q.SetSQL("SELECT nome FROM bench_rows WHERE id = 7");
  for (auto _ : state) {
    q.Open();
    benchmark::DoNotOptimize(q.RecordCount());
  }
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  if (!db::testing::HaveTestDatabase()) {
    std::fprintf(stderr, "db_bench needs a database: run it through scripts/bench db\n");
    return 2;
  }
  Prepare();
  // These names are the keys by which the reporter is asked below, so both places must change
  // together.
  benchmark::RegisterBenchmark("read/TDBQuery", BM_TDBQueryRead)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("read/raw", BM_RawConnectorRead)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("json/envelope", BM_RenderEnvelope)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("json/pure", BM_RenderPure)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("json/nlohmann", BM_NlohmannRows)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("upload/load", BM_LoadUpload)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("connection/per-module", BM_ConnectionPerModule)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("connection/kept-open", BM_ConnectionKeptOpen)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios against references of this run (%d rows x 10 columns):\n", kRows);
  // Here time is divided by time, so lower is better. Speedup in the next lines is the other way
  // round, and higher is better.
  std::printf("  TDBQuery read: %.2fx the time of the raw Connector/C loop (goal <= 1.5)\n",
              reporter.Seconds("read/TDBQuery") / reporter.Seconds("read/raw"));
  std::printf("  envelope JSON: %.2fx as fast as nlohmann::json (goal >= 1.0)\n",
              reporter.Speedup("json/envelope", "json/nlohmann"));
  std::printf("  pure JSON:     %.2fx as fast as nlohmann::json (goal >= 1.0)\n",
              reporter.Speedup("json/pure", "json/nlohmann"));
  // Seconds per pass over rows, in nanoseconds: 20 ms for 10,000 rows prints 2000.
  std::printf("  upload document into TMemTable: %.0f ns per row\n",
              reporter.Seconds("upload/load") / kRows * 1e9);
  std::printf("  connection per data module: %.0f us, %.1fx a query on a kept connection\n",
              reporter.Seconds("connection/per-module") * 1e6,
              reporter.Seconds("connection/per-module") / reporter.Seconds("connection/kept-open"));
  return 0;
}

// The upload loader (formats/storage_json.h): peak memory growth while loading, against the
// size of the document, and speed against nlohmann::json::parse of the same bytes. The
// documents: the app's item upload, a wide table of empty rows, a wide table whose rows each
// name only the last column, and columns alone.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/upload_document.h"
#include "formats/storage_json.h"

namespace {

// Every allocation of the program is counted, so that a load's peak is known exactly.
std::atomic<size_t> allocated{0};
std::atomic<size_t> peak{0};

void* Counted(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  size_t now = allocated += malloc_usable_size(p);
  size_t high = peak.load(std::memory_order_relaxed);
  while (now > high && !peak.compare_exchange_weak(high, now)) {
  }
  return p;
}

void Uncounted(void* p) {
  if (!p) return;
  allocated -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Counted(n); }
void* operator new[](size_t n) { return Counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace velmora {
namespace {

// Many short columns and rows that are "{}" or name only the last column: the documents
// whose memory once grew with rows x columns.
std::string Wide(int columns, int rows, bool lastColumn) {
  std::string columnList, rowList;
  for (int c = 0; c < columns; ++c) {
    if (c) columnList += ",";
    columnList +=
        "{\"class\":\"Column\",\"Name\":\"C" + std::to_string(c) + "\",\"DataType\":\"Int32\"}";
  }
  std::string row =
      lastColumn ? "{\"Original\":{\"C" + std::to_string(columns - 1) + "\":1}}" : "{}";
  for (int r = 0; r < rows; ++r) {
    if (r) rowList += ",";
    rowList += row;
  }
  return bench::UploadDocument(columnList, rowList);
}

constexpr int kItemRows = 2000;

struct Documents {
  std::string items = bench::ItemUploadDocument(kItemRows);
  std::string empty = Wide(500, 4000, false);
  std::string last = Wide(500, 4000, true);
  std::string columns = Wide(20000, 0, false);
};

const Documents& Docs() {
  static const Documents docs;
  return docs;
}

void BM_Load(benchmark::State& state, const std::string* doc) {
  for (auto _ : state) {
    db::TMemTable t;
    formats::LoadFromJSONStorage(t, *doc);
    benchmark::DoNotOptimize(t.RecordCount());
  }
}

void BM_Nlohmann(benchmark::State& state, const std::string* doc) {
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(*doc);
    benchmark::DoNotOptimize(j.size());
  }
}

// The bytes of the values the table holds: each non-null cell and its text beyond the
// string's own buffer.
size_t CellBytes(const db::TMemTable& t) {
  size_t bytes = 0;
  for (size_t r = 0; r < t.RecordCount(); ++r) {
    for (size_t f = 0; f < t.FieldCount(); ++f) {
      const Variant& v = t.Value(r, f);
      if (v.IsNull()) continue;
      size_t text = v.IsText() || v.type() == Variant::Type::kBytes ? v.ToBytes().size() : 0;
      bytes += sizeof(Variant) + (text > 15 ? text + 1 : 0);
    }
  }
  return bytes;
}

void ReportMemory(const char* label, const std::string& doc) {
  db::TMemTable t;
  size_t before = allocated.load();
  peak = before;
  formats::LoadFromJSONStorage(t, doc);
  size_t growth = peak.load() - before;
  size_t held = allocated.load() - before;
  size_t cells = CellBytes(t);
  std::printf(
      "  %-46s %7.1f KB: peak growth %8.1f KB = %5.2fx the document, %5.2fx beside "
      "the %.1f KB of cells held (goal <= 4); held after %.1f KB\n",
      label, doc.size() / 1024.0, growth / 1024.0, double(growth) / doc.size(),
      double(growth > cells ? growth - cells : 0) / doc.size(), cells / 1024.0, held / 1024.0);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  const Documents& d = Docs();
  benchmark::RegisterBenchmark("load/items", BM_Load, &d.items)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("nlohmann/items", BM_Nlohmann, &d.items)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("load/empty-rows", BM_Load, &d.empty)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("nlohmann/empty-rows", BM_Nlohmann, &d.empty)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("load/last-column", BM_Load, &d.last)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("nlohmann/last-column", BM_Nlohmann, &d.last)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nPeak memory while loading, against the document in the same run:\n");
  ReportMemory("item upload, 9 columns x 2,000 rows", d.items);
  ReportMemory("500 columns x 4,000 empty rows", d.empty);
  ReportMemory("500 columns x 4,000 rows naming the last one", d.last);
  ReportMemory("20,000 columns, no rows", d.columns);
  std::printf("\nSpeed against nlohmann::json::parse of the same document:\n");
  for (const char* name : {"items", "empty-rows", "last-column"}) {
    std::printf("  %-12s %5.2fx as fast\n", name,
                reporter.Speedup(std::string("load/") + name, std::string("nlohmann/") + name));
  }
  std::printf("  item upload: %.0f ns per row\n", reporter.Seconds("load/items") / kItemRows * 1e9);
  return 0;
}

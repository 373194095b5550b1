// The order metrics after item uploads on the demo shop: uploads stored, recognised as
// retries and refused, stock cuts and stock-outs, counted once each upload has committed.
#include <string>
#include <vector>

#include "platform/metrics/service_metrics.h"
#include "tests/upload_test.h"

namespace velmora::testing {
namespace {

struct Counts {
  uint64_t stored, retried, refused, cuts, stockOuts;
  bool operator==(const Counts&) const = default;
};

Counts Now() {
  return {metrics::OrderUploadsStored().Value(), metrics::OrderUploadsRetried().Value(),
          metrics::OrderUploadsRefused().Value(), metrics::StockCuts().Value(),
          metrics::StockOuts().Value()};
}

Counts Since(const Counts& before) {
  const Counts now = Now();
  return {now.stored - before.stored, now.retried - before.retried, now.refused - before.refused,
          now.cuts - before.cuts, now.stockOuts - before.stockOuts};
}

std::string Show(const Counts& c) {
  return "stored " + std::to_string(c.stored) + " retried " + std::to_string(c.retried) +
         " refused " + std::to_string(c.refused) + " cuts " + std::to_string(c.cuts) +
         " stock-outs " + std::to_string(c.stockOuts);
}

// Catches: an upload counted as stored when it only repeated one already taken (or not at
// all), a refusal left uncounted, a cut or a stock-out counted when the stock served the
// whole item, or counted for an item that was not cut.
TEST_F(UploadTest, UploadsCutsAndStockOutsAreCounted) {
  struct Case {
    const char* name;
    const char* stock;
    std::vector<UploadRow> rows;
    int status;
    Counts first;  // stored, retried, refused, cuts, stock-outs of the first upload
  } cases[] = {
      {"served", "10", {Item("1", "900", "3", "10", "30")}, 200, {1, 0, 0, 0, 0}},
      {"cut", "2", {Item("1", "900", "3", "10", "30")}, 200, {1, 0, 0, 1, 1}},
      {"none served", "0", {Item("1", "900", "3", "10", "30")}, 200, {1, 0, 0, 1, 1}},
      {"two cut",
       "4",
       {Item("1", "900", "3", "10", "30", "1"), Item("1", "900", "3", "10", "30", "2")},
       200,
       {1, 0, 0, 1, 1}},
      {"a product the shop lacks",
       "10",
       {Item("1", "4242", "3", "10", "30")},
       500,
       {0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop().Reset();
    Product(900, c.stock, "7.3333", "10");
    OrderOne();
    Counts before = Now();
    RawResponse first = UploadItems(c.rows);
    ASSERT_EQ(first.status, c.status) << first.body;
    EXPECT_EQ(Since(before), c.first) << Show(Since(before));
    if (c.status != 200) continue;
    before = Now();
    ASSERT_EQ(UploadItems(c.rows).status, 200);
    EXPECT_EQ(Since(before), (Counts{0, 1, 0, 0, 0})) << "the retry: " << Show(Since(before));
  }
}

}  // namespace
}  // namespace velmora::testing

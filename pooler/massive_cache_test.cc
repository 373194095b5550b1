/*
 * Tests both cache readers on texts built by the writer helpers: what good caches yield, which
 * message each kind of damage gives, and that no cut-off text is accepted. The massive cache tests
 * share one three-batch cache and read it into a single buffer, so they also check what a batch
 * replaces and what it leaves behind. The SQL cache tests damage a good text one member at a time
 * and compare whole messages.
 */
#include "pooler/massive_cache.h"

#include <gtest/gtest.h>

#include "platform/text/strings.h"
#include "tests/massive_writer.h"

namespace velmora::pooler {
namespace {

using enum formats::TObjectValue;
using enum formats::TMassiveMode;
using enum formats::TMassiveSQLMode;
using testing::Cell;
using testing::ExecLine;
using testing::Field;
using testing::InsertLine;
using testing::MassiveBatchDef;
using testing::MassiveBuffer;
using testing::MassiveCacheText;
using testing::MassiveSQLCacheText;
using testing::MassiveSQLItemDef;

// An order and its items, as a client queues them: master first, the items linked to it.
std::vector<std::string> OrderAndItems() {
  // The order's key is the temporary value "-1", and both items carry the same "-1" in their link
  // column. The third batch has no tags and no link fields, which lets the tests see what a plain
  // batch clears from the buffer.
  MassiveBatchDef order;
  order.tableName = "pedido";
  order.reflectChanges = true;
  order.myCompTag = "dsPedido";
  order.fields = {Field("NumPed", ovAutoInc, "KA"), Field("Cliente", ovString),
                  Field("DWFIELDBOOKMARK", ovInteger)};
  order.lines = {InsertLine({Cell("-1"), Cell("Ana"), Cell("1")})};

  MassiveBatchDef items;
  items.tableName = "pedidoitens";
  items.reflectChanges = true;
  items.myCompTag = "dsItens";
  items.masterCompTag = "dsPedido";
  // The master's column comes first and the detail's second: NumPed of the order feeds NumPedido
  // of the items.
  items.linkFields = {{"NumPed", "NumPedido"}};
  items.fields = {Field("NumPedido", ovInteger, "K"), Field("Item", ovInteger, "K")};
  items.lines = {InsertLine({Cell("-1"), Cell("1")}), InsertLine({Cell("-1"), Cell("2")})};

  MassiveBatchDef stock;
  stock.tableName = "estoque";
  stock.fields = {Field("Codigo", ovInteger, "K")};
  // This line carries a statement of its own instead of cell values; the test finds it again in
  // the line's SQL.
  stock.lines = {ExecLine("update estoque set qt = qt - 1")};
  return {MassiveBuffer(order), MassiveBuffer(items), MassiveBuffer(stock)};
}

// One buffer serves the whole cache: each batch replaces fields, lines and tags, and the
// link fields gather.
TEST(MassiveCache, BatchesReadIntoOneBuffer) {
  MassiveCache cache(MassiveCacheText(OrderAndItems()));
  ASSERT_EQ(cache.BatchCount(), 3u);
  TMassiveDatasetBuffer buffer;

  cache.ReadBatch(0, buffer);
  EXPECT_EQ(buffer.TableName(), "pedido");
  EXPECT_EQ(buffer.MyCompTag(), "dsPedido");
  EXPECT_EQ(buffer.Fields().size(), 3u);
  EXPECT_EQ(buffer.RecordCount(), 1u);
  EXPECT_TRUE(buffer.MasterCompFields().empty());
  // Asks the buffer to move on, so that the RecNo check after the next read tests a real return to
  // the first line.
  buffer.Next();

  cache.ReadBatch(1, buffer);
  EXPECT_EQ(buffer.TableName(), "pedidoitens");
  EXPECT_EQ(buffer.MasterCompTag(), "dsPedido");
  EXPECT_EQ(buffer.Fields().size(), 2u);
  EXPECT_EQ(buffer.RecordCount(), 2u);
  EXPECT_EQ(buffer.RecNo(), 1u);  // back at the first line
  // Line counts from 0, so this is the second item. Its cells are "-1" and "2", and the second one
  // is found at index 2, not 1.
  EXPECT_EQ(buffer.Line(1).Values[2].Text(), "2");
  // The lookup uses the detail's field name in lower case and still finds the master's field, so
  // letter case does not matter here.
  ASSERT_NE(buffer.MasterFieldOf("numpedido"), nullptr);
  EXPECT_EQ(*buffer.MasterFieldOf("numpedido"), "NumPed");

  cache.ReadBatch(2, buffer);
  EXPECT_EQ(buffer.TableName(), "estoque");
  // The two batches before this one had the flag set; a batch that does not set it must turn it
  // off again.
  EXPECT_FALSE(buffer.ReflectChanges());
  EXPECT_EQ(buffer.MasterCompTag(), "");
  EXPECT_EQ(buffer.Line(0).SQL, "update estoque set qt = qt - 1");
  // This batch has no link fields, so the one counted here is left from batch 2. Link fields
  // gather across batches, whereas the master tag was emptied.
  EXPECT_EQ(buffer.MasterCompFields().size(), 1u);

  // An empty list is a valid cache with nothing to apply, unlike the empty text in the next test.
  EXPECT_EQ(MassiveCache("[]").BatchCount(), 0u);
}

TEST(MassiveCache, MalformedCachesFailWithClearErrors) {
  std::vector<std::string> batches = OrderAndItems();
  EXPECT_THROW(MassiveCache(""), formats::JsonParseError);
  // The braces are needed: with parentheses, this statement would declare an array named batches
  // instead of building a cache from the element.
  EXPECT_THROW(MassiveCache{batches[0]}, formats::JsonParseError);  // a batch, not a list
  try {
    // The first batch is good, so the error must name the second one, which shows that the number
    // is the element's place in the list.
    MassiveCache("[" + batches[0] + ", \"x\"]");
    ADD_FAILURE();
  } catch (const MassiveFormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid massive cache, batch 2: the batch is not an object");
  }
  // A batch that cannot be read is named; the buffer keeps the batch before it.
  batches[1] = text::ReplaceAll(batches[1], "\"mmInsert\"", "\"mmMerge\"");
  // Construction succeeds although batch 2 has an unknown operation, because only the kind of each
  // element is checked at this point. The error comes when that batch is read.
  MassiveCache cache(MassiveCacheText(batches));
  TMassiveDatasetBuffer buffer;
  cache.ReadBatch(0, buffer);
  try {
    cache.ReadBatch(1, buffer);
    ADD_FAILURE();
  } catch (const MassiveFormatError& e) {
    EXPECT_STREQ(e.what(),
                 "Batch 2 of the massive cache: Invalid massive buffer, line 1: unknown "
                 "operation \"mmMerge\"");
  }
  // The failed read must not have replaced the table name of the batch loaded before it.
  EXPECT_EQ(buffer.TableName(), "pedido");
}

TEST(MassiveSQLCache, ItemsRoundTrip) {
  db::QueryParam cod("codcli", db::FieldType::ftInteger);
  cod.Value = 1542;
  // The value is sent encoded; the checks below expect it back as plain text.
  std::string jsonParams =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"NOME\":\"QW5h\"}";
  // The three items cover parameters as JSON, parameters as a binary list, and none at all.
  std::vector<MassiveSQLItemDef> defs = {
      {.mode = msqlExecute,
       .sql = "update cliente\vset nome = :nome\v\vwhere 1=1",
       .params = jsonParams,
       .bookmark = "7"},
      {.mode = msqlExecute,
       .sql = "delete from cliente where codcli = :codcli",
       .params = testing::BinaryParamsList({cod}),
       .binaryRequest = true},
      {.mode = msqlQuery, .sql = "select * from cliente"},
  };
  std::vector<MassiveSQLItem> items = ReadMassiveSQLCache(MassiveSQLCacheText(defs));
  ASSERT_EQ(items.size(), 3u);

  EXPECT_EQ(items[0].Mode, msqlExecute);
  // The two tabs before "where" become two blanks: runs are not merged into one.
  EXPECT_EQ(items[0].SQL, "update cliente set nome = :nome  where 1=1");
  ASSERT_EQ(items[0].Params->Count(), 1u);
  EXPECT_EQ(items[0].Params->GetRec(0)->ParamName(), "NOME");
  EXPECT_EQ(items[0].Params->GetRec(0)->AsString(), "Ana");
  EXPECT_EQ(items[0].Bookmark, "7");
  EXPECT_FALSE(items[0].BinaryRequest);

  EXPECT_TRUE(items[1].BinaryRequest);
  ASSERT_EQ(items[1].Params->Count(), 1u);
  // The name was given as "codcli" and comes back in capitals, so code that matches names to a
  // statement must not depend on letter case.
  EXPECT_EQ(items[1].Params->GetRec(0)->ParamName(), "CODCLI");
  EXPECT_EQ(items[1].Params->GetRec(0)->AsInteger(), 1542);

  EXPECT_EQ(items[2].Mode, msqlQuery);
  // The list exists but is empty. The code that runs the cache dereferences Params without a test,
  // so a null pointer here would break it.
  EXPECT_EQ(items[2].Params->Count(), 0u);
  EXPECT_TRUE(ReadMassiveSQLCache("[]").empty());
}

TEST(MassiveSQLCache, MalformedItemsFailWithClearErrors) {
  const std::string good = MassiveSQLCacheText({{.sql = "select 1"}});
  // Replaces one piece of the good text. The check that the text changed guards against a pattern
  // that no longer matches, which would leave the case testing an undamaged cache.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = text::ReplaceAll(good, from, to);
    EXPECT_NE(text, good) << from;
    return text;
  };
  // The cases go from the outside in: the list itself, the shape of an item, then its members one
  // by one. Parameters appear twice, once with text that fails to decode and once with text that
  // decodes but is no valid list, because the two fail at different steps with different messages.
  struct Case {
    std::string text;
    std::string message;  // empty: the JSON reader's own error
  } cases[] = {
      {"{}", ""},
      {"[" + good, ""},
      {"[1]", "Invalid massive SQL cache, item 1: the item is not an object"},
      {"[{\"MassiveSQLMode\":\"msqlExecute\", \"SQL\":\"\", \"Params\":\"\", \"Bookmark\":\"\"}]",
       "Invalid massive SQL cache, item 1: the item has 4 members, at least 5 expected"},
      {with("msqlExecute", "msqlRun"),
       "Invalid massive SQL cache, item 1: unknown mode \"msqlRun\""},
      {with("\"SQL\":\"c2VsZWN0IDE=\"", "\"SQL\":\"select 1\""),
       "Invalid massive SQL cache, item 1, SQL: the text is not base64"},
      {with("\"Params\":\"\"", "\"Params\":\"W10\""),
       "Invalid massive SQL cache, item 1, parameters: the text is not base64"},
      {with("\"Params\":\"\"", "\"Params\":\"W3t9XQ==\""),  // [{}]
       "Invalid massive SQL cache, item 1, parameters: the list cannot be read: Invalid DWParam"},
      {with("\"Bookmark\":\"\"", "\"Bookmark\":\"#\""),
       "Invalid massive SQL cache, item 1, bookmark: the text is not base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ReadMassiveSQLCache(c.text);
      // Reached only when the text was read without an exception, which is a failure for all of
      // these cases.
      ADD_FAILURE() << "read without an error";
    } catch (const MassiveFormatError& e) {
      EXPECT_EQ(e.what(), c.message);
    } catch (const formats::JsonParseError& e) {
      // A JSON error is right only where no message is given. The reverse holds above: a format
      // error cannot match an empty message.
      EXPECT_EQ(c.message, "") << e.what();
    }
  }
}

TEST(MassiveCaches, EveryPrefixFailsCleanly) {
  db::QueryParam cod("codcli", db::FieldType::ftInteger);
  cod.Value = 1;
  // One item has binary parameters and the other has none, so the cuts fall inside both kinds of
  // item and between them.
  const std::string sql = MassiveSQLCacheText(
      {{.sql = "select 1", .params = testing::BinaryParamsList({cod}), .binaryRequest = true},
       {.mode = msqlQuery, .sql = "x"}});
  const std::string cache = MassiveCacheText(OrderAndItems());
  // Lengths run from 0 to one less than the full size, so the whole text, which is readable, is
  // left out. Any shorter piece lacks the closing bracket. Error is the common base, so either
  // reader's exception passes.
  for (size_t n = 0; n < sql.size(); ++n) {
    EXPECT_THROW(ReadMassiveSQLCache(std::string_view(sql).substr(0, n)), Error) << n;
  }
  // Here the constructor alone must refuse the text; no batch is read.
  for (size_t n = 0; n < cache.size(); ++n) {
    EXPECT_THROW(MassiveCache(std::string_view(cache).substr(0, n)), Error) << n;
  }
}

}  // namespace
}  // namespace velmora::pooler

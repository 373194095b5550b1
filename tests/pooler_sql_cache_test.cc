// The massive SQL cache end to end (ProcessMassiveSQLCache over HTTP against the test
// database, caches written as pooler clients write them), and the pooler when the database
// drops the request's connection in the middle of a command.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/base64.h"
#include "formats/dw_params.h"
#include "formats/json_value.h"
#include "orders/dm.h"
#include "platform/db/query_param.h"
#include "platform/text/strings.h"
#include "platform/variant.h"
#include "tests/massive_writer.h"
#include "tests/pooler_client.h"
#include "tests/shop_fixture.h"

namespace velmora {
namespace {

using formats::TMassiveSQLMode;
using testing::MassiveSQLItemDef;
using testing::PoolerReply;
using testing::PoolerRequest;

// Compared character by character with the text cut from the reply, so the blanks count: two
// before RESULT here, one in kNok.
constexpr char kOk[] = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";
constexpr char kNok[] = "{\"MESSAGE\":\"NOK\", \"RESULT\":\"NOK\"}";

// Gives each test an empty cache_item table and shortcuts to send a cache and read the table back.
// The checks compare the reply with what is really stored, because an error flag alone would not
// show a half-applied cache.
class SqlCache : public testing::ShopTest {
 protected:
  void SetUp() override {
    ShopTest::SetUp();
    // A skip in the base SetUp only ends that function. Without this return the statements below
    // would run with no database behind them.
    if (IsSkipped()) return;
    // Recreating the table also restarts its generated ids, so order by id is insertion order
    // within a test.
    shop().Exec("DROP TABLE IF EXISTS cache_item");
    shop().Exec(
        "CREATE TABLE cache_item (id INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(40), qtd INT) "
        "ENGINE=InnoDB");
  }

  static PoolerReply Call(const PoolerRequest& request) {
    return testing::Send(shop().Port(), request);
  }
  // Result is sent as "antes" to tell apart a command that wrote Result from one that left it
  // alone.
  static PoolerReply SendCache(const std::string& cache) {
    return Call(PoolerRequest("ProcessMassiveSQLCache")
                    .Text("MassiveSQLCache", cache)
                    .Text("Result", "antes"));
  }
  static PoolerReply SendCache(const std::vector<MassiveSQLItemDef>& items) {
    return SendCache(testing::MassiveSQLCacheText(items));
  }
  // nome and qtd of every row in insertion order ("" for null).
  static std::vector<std::vector<std::string>> Items() {
    // A null and an empty text look the same in these rows, so tests that must tell them apart
    // cannot use this helper.
    return shop().Rows("SELECT nome, qtd FROM cache_item ORDER BY id");
  }
};

// The mode is left at the item's default, which is written as msqlExecute in the cache text.
MassiveSQLItemDef Execute(std::string sql, std::string params = {}, bool binary = false) {
  return {.sql = std::move(sql), .params = std::move(params), .binaryRequest = binary};
}

// A missing optional becomes a null of string type, not an empty text; the binding cases depend on
// the difference.
std::string JsonList(const std::vector<std::pair<std::string, std::optional<std::string>>>& texts) {
  formats::TDWParams list;
  for (const auto& [name, value] : texts) {
    if (value) {
      testing::AddText(list, name, *value);
    } else {
      testing::AddNull(list, name, formats::TObjectValue::ovString);
    }
  }
  return list.ToJSON();
}

// Builds one typed entry for the binary parameter form, where the value keeps its own type instead
// of passing through text.
db::QueryParam Param(std::string name, db::FieldType type, Variant value) {
  db::QueryParam p(std::move(name), type);
  p.Value = std::move(value);
  return p;
}

// The stored 5 is 1 from the insert plus 4 from the update. Had the query items run, the delete
// would have left no row for the update, and the last text would have failed the whole cache.
TEST_F(SqlCache, ExecuteItemsRunInOneCommitAndQueryItemsRunNothing) {
  PoolerReply r = SendCache({
      Execute("INSERT INTO cache_item (nome, qtd) VALUES ('caneta', 1)"),
      {.mode = TMassiveSQLMode::msqlQuery, .sql = "DELETE FROM cache_item"},
      Execute("UPDATE cache_item SET qtd = qtd + 4"),
      {.mode = TMassiveSQLMode::msqlQuery, .sql = "this is no statement at all"},
  });
  ASSERT_EQ(r.raw.status, 200);
  EXPECT_EQ(r.result, kOk);
  EXPECT_FALSE(r.Error()) << r.Message();
  // An empty list, not "antes": on success the command does overwrite Result.
  EXPECT_EQ(r.Text("Result"), "[]");
  EXPECT_EQ(r.Text("MessageError"), "");
  EXPECT_EQ(Items(), (std::vector<std::vector<std::string>>{{"caneta", "5"}}));
}

// No items is a success with an empty list, not an unreadable cache.
TEST_F(SqlCache, AnEmptyCacheAnswersAnEmptyList) {
  PoolerReply r = SendCache("[]");
  EXPECT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(r.Text("Result"), "[]");
}

TEST_F(SqlCache, VerticalTabsBecomeBlanks) {
  // Each vertical tab turns into one blank, inside quoted texts as well: two in a row give the two
  // blanks of "a  b". The column qtd was not set, so it reads as "".
  PoolerReply r = SendCache({Execute("INSERT\vINTO cache_item (nome)\vVALUES ('a\v\vb')")});
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Items(), (std::vector<std::vector<std::string>>{{"a  b", ""}}));
}

TEST_F(SqlCache, ParametersBindByNameInBothForms) {
  const std::string insert = "INSERT INTO cache_item (nome, qtd) VALUES (:nome, :qtd)";
  struct Case {
    const char* label;
    std::vector<MassiveSQLItemDef> items;
    // The rows expected after the items ran. In the walk case the statement declares one
    // parameter: "outro" uses up position 0, the position then equals the count, and "nome" is
    // never bound. With two declared parameters the same list still reaches "nome" at position 1,
    // so "cola" is stored.
    std::vector<std::vector<std::string>> stored;
  } cases[] = {
      {"JSON form, a comma in a name, any letter case",
       {Execute(insert, JsonList({{"NO,ME", "lápis"}, {",qtd", "7"}}))},
       {{"lápis", "7"}}},
      {"binary form, typed values and a comma in a name",
       {Execute(insert,
                testing::BinaryParamsList(
                    {Param("qtd", db::FieldType::ftInteger, Variant(12)),
                     Param("n,ome", db::FieldType::ftString, Variant(std::string("régua")))}),
                true)},
       {{"régua", "12"}}},
      {"null binds null",
       {Execute(insert, JsonList({{"nome", std::nullopt}, {"qtd", "3"}}))},
       {{"", "3"}}},
      {"a name the statement does not declare is skipped",
       {Execute(insert, JsonList({{"outro", "x"}, {"nome", "cola"}}))},
       {{"cola", ""}}},
      {"the walk stops once the position reaches the declared count",
       {Execute("INSERT INTO cache_item (nome) VALUES (:nome)",
                JsonList({{"outro", "x"}, {"nome", "cola"}}))},
       {{"", ""}}},
      {"no value reaches the next item",
       {Execute(insert, JsonList({{"nome", "tesoura"}, {"qtd", "1"}})), Execute(insert)},
       {{"tesoura", "1"}, {"", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty table, so its rows can be compared as a whole.
    shop().Exec("DELETE FROM cache_item");
    PoolerReply r = SendCache(c.items);
    ASSERT_EQ(r.raw.status, 200);
    ASSERT_FALSE(r.Error()) << r.Message();
    EXPECT_EQ(Items(), c.stored);
  }
}

// A property list stream whose first text claims `count` units that never follow.
std::string HugeCountParams(char tag, uint32_t count) {
  std::string stream = "\x01";
  stream += tag;
  // The count goes in lowest byte first: 0x7FFFFFFF becomes FF FF FF 7F.
  for (int i = 0; i < 4; ++i) stream += static_cast<char>((count >> (8 * i)) & 0xFF);
  // Only these four bytes follow the claimed count, so a reader must run into the end of the
  // stream.
  stream += "Name";
  // The stream travels in base64 as the entry's ObjectType.
  return "[{\"ObjectType\":\"" + formats::Base64Encode(stream) +
         "\", \"Direction\":\"odIN\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
         "\"nome\":\"\"}]";
}

TEST_F(SqlCache, AFailingOrUnreadableCacheLeavesNothing) {
  // A valid insert leads each cache, so a row would be left over if items ran before the whole
  // text was checked or if a failure were not rolled back.
  const MassiveSQLItemDef first = Execute("INSERT INTO cache_item (nome, qtd) VALUES ('um', 1)");
  const std::string good = testing::MassiveSQLCacheText({first});
  // The item without its list brackets, ready to be joined with a damaged copy of itself. Messages
  // count items from 1, so the damaged copy is item 2.
  const std::string goodItem = good.substr(1, good.size() - 2);
  struct Case {
    const char* label;
    std::string cache;
    std::string message;  // a part of it
  } cases[] = {
      {"a failing second statement",
       testing::MassiveSQLCacheText({first, Execute("INSERT INTO cache_nada VALUES (1)")}),
       "cache_nada' doesn't exist"},
      {"a parameter that is no number",
       testing::MassiveSQLCacheText(
           {first,
            Execute("UPDATE cache_item SET qtd = :qtd",
                    "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", "
                    "\"Encoded\":\"false\", \"ValueType\":\"ovInteger\", \"QTD\":\"dois\"}")}),
       "dois"},
      {"no JSON", "[" + goodItem + ", {", "Invalid massive SQL cache: "},
      {"no array", "{" + goodItem + "}", "Invalid massive SQL cache: "},
      {"bad base64",
       "[" + goodItem + ", " + text::ReplaceAll(goodItem, "\"SQL\":\"", "\"SQL\":\"#") + "]",
       "Invalid massive SQL cache, item 2, SQL: the text is not base64"},
      {"an unknown mode",
       "[" + goodItem + ", " + text::ReplaceAll(goodItem, "msqlExecute", "msqlRun") + "]",
       "Invalid massive SQL cache, item 2: unknown mode \"msqlRun\""},
      {"a huge text length",
       testing::MassiveSQLCacheText(
           {first, Execute("SELECT 1", HugeCountParams('\x0C', 0xFFFFFFF0u), true)}),
       "Invalid massive SQL cache, item 2, parameters: the list cannot be read: Stream read error"},
      {"a huge wide text count",
       testing::MassiveSQLCacheText(
           {first, Execute("SELECT 1", HugeCountParams('\x12', 0x7FFFFFFFu), true)}),
       "Invalid massive SQL cache, item 2, parameters: the list cannot be read: Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PoolerReply r = SendCache(c.cache);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.result, kNok);
    EXPECT_TRUE(r.Error());
    EXPECT_NE(r.Message().find(c.message), std::string::npos) << r.Message();
    // On failure this command leaves Result as it was sent.
    EXPECT_EQ(r.Text("Result"), "antes");
    EXPECT_EQ(Items(), (std::vector<std::vector<std::string>>{}));
  }
}

// Server code that keeps its connection open across the call: a failure must not leave the
// cache's first statements pending for the next commit on that connection.
TEST_F(SqlCache, AFailureLeavesNoTransactionForLaterWork) {
  orders::TDM dm;
  // Opened here so that the call finds a connection already in use, as it would in server code.
  dm.DBConn.Open();
  bool error = false;
  std::string message;
  std::unique_ptr<formats::TJSONValue> value = dm.DWDRV.ProcessMassiveSQLCache(
      testing::MassiveSQLCacheText({Execute("INSERT INTO cache_item (nome) VALUES ('um')"),
                                    Execute("INSERT INTO cache_nada VALUES (1)")}),
      error, message);
  EXPECT_TRUE(error);
  EXPECT_EQ(value, nullptr);
  EXPECT_NE(message.find("cache_nada"), std::string::npos) << message;
  // The commit after this insert would also store a pending 'um' if the failed cache had left its
  // transaction open; finding 'depois' alone shows it did not.
  dm.DBConn.ExecSQL("INSERT INTO cache_item (nome) VALUES ('depois')");
  dm.DBConn.Commit();
  EXPECT_EQ(Items(), (std::vector<std::vector<std::string>>{{"depois", ""}}));
}

// The database drops the request's connection while a command runs: the command answers
// with the failure and the next request is served on a connection of its own.
TEST_F(SqlCache, AConnectionKilledInTheMiddleOfACommand) {
  // The second item ends its own connection. The first insert is uncommitted at that point and is
  // lost with it, and the third item must not be run on a fresh connection.
  PoolerReply r = SendCache({Execute("INSERT INTO cache_item (nome, qtd) VALUES ('um', 1)"),
                             Execute("KILL CONNECTION CONNECTION_ID()"),
                             Execute("INSERT INTO cache_item (nome, qtd) VALUES ('dois', 2)")});
  ASSERT_EQ(r.raw.status, 200);
  EXPECT_TRUE(r.Error());
  EXPECT_EQ(r.result, kNok);
  // The first letter is left out so that both "Connection" and "connection" match.
  EXPECT_NE(r.Message().find("onnection"), std::string::npos) << r.Message();
  EXPECT_EQ(Items(), (std::vector<std::vector<std::string>>{}));

  // Killed from outside while its statement sleeps; the sleep outlasts the client's
  // limit, so a command that waited for it would fail the test.
  std::optional<PoolerReply> slept;
  std::string noReply;
  // The call blocks until the server answers, so it runs on its own thread while this one looks
  // for the statement. An exception that left the thread function would end the whole program, so
  // its text is kept for the assertion.
  std::thread request([&slept, &noReply] {
    try {
      slept = Call(PoolerRequest("ExecuteCommandJSON")
                       .Text("SQL", "SELECT SLEEP(40) AS dormiu")
                       .Flag("Execute", false)
                       .Text("Result", "antes"));
    } catch (const std::exception& e) {
      noReply = e.what();
    }
  });
  std::string id;
  // At most 600 rounds of 50 ms, about 30 seconds, which is shorter than the sleep of 40. The
  // polling statement does not find itself because its text starts with "SELECT ID".
  for (int poll = 0; poll < 600 && id.empty(); ++poll) {
    auto rows = shop().Rows(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(40)%'");
    if (!rows.empty()) id = rows[0][0];
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!id.empty()) shop().Exec("KILL CONNECTION " + id);
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the program.
  request.join();
  ASSERT_FALSE(id.empty()) << "the sleeping statement never showed up";
  ASSERT_TRUE(slept.has_value()) << noReply;
  ASSERT_EQ(slept->raw.status, 200);
  EXPECT_TRUE(slept->Error());
  EXPECT_NE(slept->Message().find("onnection"), std::string::npos) << slept->Message();
  // ExecuteCommandJSON empties Result on a failure, while the cache command above leaves it
  // untouched.
  EXPECT_EQ(slept->Text("Result"), "");

  // Three rows were attempted in this test and only this one may be stored, which also shows that
  // nothing from the killed connections came back.
  PoolerReply next = SendCache({Execute("INSERT INTO cache_item (nome, qtd) VALUES ('três', 3)")});
  EXPECT_FALSE(next.Error()) << next.Message();
  EXPECT_EQ(Items(), (std::vector<std::vector<std::string>>{{"três", "3"}}));
}

}  // namespace
}  // namespace velmora

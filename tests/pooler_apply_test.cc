// The pooler's update batches and massive cache end to end: batches written as the pooler's
// clients write them, sent over HTTP to a real service, applied to the throwaway database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base64.h"
#include "formats/json_reader.h"
#include "formats/json_value.h"
#include "orders/db_settings.h"
#include "orders/dm.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"
#include "pooler/pooler_commands.h"
#include "tests/massive_writer.h"
#include "tests/pooler_client.h"

namespace velmora {
namespace {

using formats::TObjectValue;
using testing::Cell;
using testing::Field;
using testing::MassiveBatchDef;
using testing::NullCell;
using testing::PoolerReply;
using testing::PoolerRequest;
using enum formats::TObjectValue;

// What the data module's update-batch hooks saw during one request.
struct HookCounts {
  // Apart from openAtEnd these are counts of hook calls, written by the lambdas NewDataModule
  // installs. They add up over requests until cleared, so a number checked by a test stands for
  // one request just when gHooks was reset right before it.
  int begin = 0, end = 0, starts = 0, beforeCommit = 0, afterCommit = 0, lines = 0;
  bool openAtEnd = false;  // a transaction was still open when the batch ended
};
// SetUp clears it, and so do the loops that check counts for several batches in one test; without
// that second reset the second case would see the first one's commits added to its own.
HookCounts gHooks;
// Applied to every data module the service creates (none when empty).
std::function<void(orders::TDM&)> gAdjust;

// One service serves the whole suite, while the tables are made anew for each test. Tests write
// through HTTP with Apply, Cache or Call, then look at three things: the reply, the rows read back
// over a separate connection, and the hook counts in gHooks.
class PoolerApply : public ::testing::Test {
 protected:
  // Without a test database this returns early and service_ stays null, so SetUp has to check for
  // the database before a test body can reach Call, which dereferences it.
  static void SetUpTestSuite() {
    if (!db::testing::HaveTestDatabase()) return;
    orders::DbSettings& settings = orders::DatabaseSettings();
    settings.host = "127.0.0.1";
    settings.port = std::getenv("VELMORA_TEST_DB_PORT");
    if (const char* pw = std::getenv("VELMORA_DB_PASSWORD")) settings.password = pw;
    service_ = std::make_unique<pipeline::TRESTServicePooler>();
    // Port 0 lets the system pick a free port; Call therefore asks BoundPort() for the real one
    // instead of using this field.
    service_->ServicePort = 0;
    // The service gets NewDataModule as its factory in place of the plain TDM constructor, which
    // is how the counting hooks and gAdjust reach modules that the test never holds itself.
    service_->SetServerMethodClass(pipeline::ComponentClass{"TDM", &NewDataModule, true});
    service_->SetPoolerCommands(pooler::PoolerCommandSet());
    service_->SetActive(true);
  }
  static void TearDownTestSuite() { service_.reset(); }

  // Builds a data module whose hooks only count. They write to globals because the module belongs
  // to the service, and the test can look at the results only after the reply has come back.
  static std::unique_ptr<pipeline::Component> NewDataModule() {
    auto dm = std::make_unique<orders::TDM>();
    dm->OnMassiveBegin = [](auto&) { ++gHooks.begin; };
    // The captured pointer is to a member of the module itself, so it stays valid when the
    // unique_ptr is handed over: ownership moves, the object does not. The transaction state is
    // taken inside the end hook, the last moment at which a block left open by a failure would
    // show.
    dm->OnMassiveEnd = [connection = &dm->DBConn](auto&) {
      ++gHooks.end;
      gHooks.openAtEnd = connection->InTransaction();
    };
    dm->OnMassiveAfterStartTransaction = [](auto&) { ++gHooks.starts; };
    dm->OnMassiveAfterBeforeCommit = [](auto&) { ++gHooks.beforeCommit; };
    dm->OnMassiveAfterAfterCommit = [](auto&) { ++gHooks.afterCommit; };
    dm->OnMassiveLineProcess = [](auto&, auto&) { ++gHooks.lines; };
    // Runs last, so a test can change settings such as CommitRecords, or replace a hook set above.
    if (gAdjust) gAdjust(*dm);
    return dm;
  }

  // Dropping the tables, not just emptying them, sets the AUTO_INCREMENT counters back to 500, 700
  // and 900. Tests expect such keys literally, for example 500 for the first generated id of
  // apply_lote; a DELETE would keep the counter where it was.
  void SetUp() override {
    VELMORA_REQUIRE_DATABASE();
    gAdjust = nullptr;
    gHooks = {};
    // The order matters for the last two tables: apply_ped_item has a foreign key to apply_ped, so
    // it must be dropped before its parent and created after it.
    for (const char* sql : {
             "DROP TABLE IF EXISTS apply_lote",
             "CREATE TABLE apply_lote (id INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(40) NOT "
             "NULL, qtd INT, criado VARCHAR(10) DEFAULT 'novo') ENGINE=InnoDB AUTO_INCREMENT=500",
             "DROP TABLE IF EXISTS apply_cod",
             "CREATE TABLE apply_cod (cod VARCHAR(20) PRIMARY KEY, nome VARCHAR(40)) "
             "ENGINE=InnoDB",
             "DROP TABLE IF EXISTS apply_ped_item",
             "DROP TABLE IF EXISTS apply_ped",
             "CREATE TABLE apply_ped (id INT AUTO_INCREMENT PRIMARY KEY, cliente VARCHAR(40)) "
             "ENGINE=InnoDB AUTO_INCREMENT=700",
             "CREATE TABLE apply_ped_item (item INT AUTO_INCREMENT PRIMARY KEY, ped INT NOT NULL "
             "REFERENCES apply_ped (id), produto VARCHAR(40), FOREIGN KEY (ped) REFERENCES "
             "apply_ped (id)) ENGINE=InnoDB AUTO_INCREMENT=900",
         }) {
      Exec(sql);
    }
  }
  // A test may leave a lambda here that refers to its own local variables. Those are gone once the
  // test body returns, so the lambda must not stay for a later request to call.
  void TearDown() override { gAdjust = nullptr; }

  static PoolerReply Call(const PoolerRequest& request) {
    return testing::Send(service_->BoundPort(), request);
  }
  // Sends one batch as the "Massive" parameter. The same buffer suits both commands used here:
  // ApplyUpdates, the statement form, and ApplyUpdatesTB, the table form.
  static PoolerReply Apply(const MassiveBatchDef& batch, const char* command = "ApplyUpdates") {
    return Call(PoolerRequest(command).Text("Massive", testing::MassiveBuffer(batch)));
  }
  // The batches keep the order of the vector, which counts when they depend on each other: a
  // master batch has to come before the details that take its generated key.
  static PoolerReply Cache(const std::vector<MassiveBatchDef>& batches) {
    std::vector<std::string> texts;
    for (const MassiveBatchDef& b : batches) texts.push_back(testing::MassiveBuffer(b));
    return Call(PoolerRequest("ApplyUpdates_MassiveCache")
                    .Text("MassiveCache", testing::MassiveCacheText(texts)));
  }
  static void Exec(const std::string& sql) { db::testing::ExecSQL(sql); }
  // Every row, its values as texts joined by "|".
  static std::vector<std::string> Rows(const std::string& sql) {
    // A connection of its own, separate from the service's. Under InnoDB's default isolation it
    // sees committed rows only, so a row found here was really committed and not just written in a
    // block still open.
    db::TDBConnection c;
    db::testing::Configure(c);
    db::TDBQuery q(&c);
    q.SetSQL(sql);
    q.Open();
    std::vector<std::string> out;
    for (const std::vector<std::string>& values : db::testing::RowTexts(q)) {
      std::string row;
      // The values 2, b and 20 become "2|b|20"; the separator goes before each value but the
      // first.
      for (size_t i = 0; i < values.size(); ++i) row += (i > 0 ? "|" : "") + values[i];
      out.push_back(row);
    }
    return out;
  }

  static std::unique_ptr<pipeline::TRESTServicePooler> service_;
};

std::unique_ptr<pipeline::TRESTServicePooler> PoolerApply::service_;

// The batch of apply_lote's rows written by statements.
MassiveBatchDef LoteBatch() {
  MassiveBatchDef b;
  b.tableName = "apply_lote";
  // "K" marks the key. Insert and delete lines give their cells in this field order, as in {"3",
  // "c", "3"} for id, nome and qtd, whereas update lines name the columns they change. Reordering
  // the fields means reordering those cells too.
  b.fields = {Field("id", ovInteger, "K"), Field("nome", ovString), Field("qtd", ovInteger)};
  return b;
}

// apply_lote reflected: the key generated, "criado" left to its default.
MassiveBatchDef ReflectedLote() {
  MassiveBatchDef b;
  b.tableName = "apply_lote";
  b.reflectChanges = true;
  // DWFIELDBOOKMARK is not a column of apply_lote. Its cell carries the client's mark for the row,
  // which comes back in the reflection as "dwbookmark" so that the client can match the answer to
  // its row.
  b.fields = {Field("DWFIELDBOOKMARK", ovString), Field("id", ovInteger, "KA"),
              Field("nome", ovString), Field("qtd", ovInteger), Field("criado", ovString, "OA")};
  return b;
}

// The text a string value's JSON carries.
std::string ValueText(const std::string& json) {
  // Needed for the Result of ApplyUpdates, where the reflection list sits inside an envelope. The
  // Result of a massive cache is the bare list and goes to Reflections directly.
  return std::string(formats::CutEnvelopeValue(json));
}

// The reflections of a Result: for each, its bookmark (and tag) and its columns as
// "name=value" with the value decoded as the reflection carries it.
std::vector<std::string> Reflections(const std::string& list) {
  std::vector<std::string> out;
  formats::TDWJSONArray reflections(list);
  for (size_t i = 0; i < reflections.ElementCount(); ++i) {
    formats::TDWJSONObject r = reflections.Element(i).AsObject();
    std::string text = "bookmark=" + r.Get("dwbookmark").AsText();
    // A reflection has two pairs, "dwbookmark" and "reflectionlines", unless its batch has a
    // component tag, which adds a third. The text then reads "bookmark=1 tag=pedidos id=700"
    // instead of "bookmark=17 id=500 criado=novo".
    if (r.PairCount() > 2) text += " tag=" + r.Get("mycomptag").AsText();
    formats::TDWJSONArray columns = r.Get("reflectionlines").AsArray();
    for (size_t c = 0; c < columns.ElementCount(); ++c) {
      formats::TDWJSONObject column = columns.Element(c).AsObject();
      // Each column is an object with the column name as the name of its first pair, so it is read
      // by position. The value is encoded and must be decoded before it can be compared.
      text += " " + column.GetPair(0).name + "=" + formats::DecodeStrings(column.GetPair(0).value);
    }
    out.push_back(text);
  }
  return out;
}

// The expected numbers rest on blocks of 100 rows. 250 rows are committed after rows 100, 200 and
// 250, which makes three commits. With row 150 failing, rows 1 to 100 are already committed and
// stay, rows 101 to 149 are rolled back with their block, and rows 151 to 250 are not written.
TEST_F(PoolerApply, InsertsAreCommittedEveryCommitRecordsRows) {
  struct Case {
    int failingRow;  // 0: none
    std::vector<std::string> kept;
    int commits;
  } cases[] = {
      {0, {"250|1|250"}, 3},
      // The block of rows 101 to 200 is not half-applied.
      {150, {"100|1|100"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failingRow);
    Exec("DELETE FROM apply_lote");
    gHooks = {};
    MassiveBatchDef batch = LoteBatch();
    for (int i = 1; i <= 250; ++i) {
      // The failing row gets a null nome, which the column's NOT NULL refuses; the reply is then
      // expected to name that column.
      batch.lines.push_back(testing::InsertLine(
          {Cell(std::to_string(i)), i == c.failingRow ? NullCell() : Cell("n" + std::to_string(i)),
           Cell(std::to_string(i))}));
    }
    PoolerReply r = Apply(batch);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.Error(), c.failingRow != 0);
    if (c.failingRow) {
      EXPECT_NE(r.Message().find("nome"), std::string::npos) << r.Message();
    }
    EXPECT_EQ(Rows("SELECT COUNT(*), MIN(id), MAX(id) FROM apply_lote"), c.kept);
    EXPECT_EQ(gHooks.afterCommit, c.commits);
    EXPECT_EQ(gHooks.beforeCommit, c.commits);
    // The failing block was started but never reached its commit, so starts is one ahead of both
    // commit counts: 2 against 1 when row 150 fails.
    EXPECT_EQ(gHooks.starts, c.commits + (c.failingRow ? 1 : 0));
    EXPECT_EQ(gHooks.begin, 1);
    EXPECT_EQ(gHooks.end, 1);
    EXPECT_FALSE(gHooks.openAtEnd);
  }
}

TEST_F(PoolerApply, UpdatesAndDeletesFindTheirRowsByKey) {
  Exec("INSERT INTO apply_lote (id, nome, qtd) VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3)");
  MassiveBatchDef batch = LoteBatch();
  batch.lines = {
      // The key itself changes: the row is found by its old key.
      testing::UpdateLine({"id", "nome"}, {Cell("10"), Cell("z")},
                          std::vector<testing::MassivePrimary>{{ovInteger, "1"}}),
      testing::UpdateLine({"qtd"}, {Cell("20")},
                          std::vector<testing::MassivePrimary>{{ovInteger, "2"}}),
      testing::DeleteLine({Cell("3"), Cell("c"), Cell("3")}),
  };
  PoolerReply r = Apply(batch);
  EXPECT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Rows("SELECT id, nome, qtd FROM apply_lote ORDER BY id"),
            (std::vector<std::string>{"2|b|20", "10|z|1"}));
  // Three lines change one row each, yet the reply says 1, so the figure is not a total over the
  // batch.
  EXPECT_EQ(r.Text("RowsAffected"), "1");
  EXPECT_EQ(r.Text("Result"), "");
}

// "schema.table" names the same table as its plain name: the table form opens it by name,
// each part quoted on its own.
TEST_F(PoolerApply, AQualifiedTableNameWritesTheSameRows) {
  // Each command runs the same batch under both table names from the same starting rows. The
  // outcomes are compared within one command, since the two forms need not report the same
  // RowsAffected. The unqualified reads in Rows find the same table only if the connection's
  // default database is beleza.
  for (const char* command : {"ApplyUpdates", "ApplyUpdatesTB"}) {
    std::vector<std::string> outcomes;
    for (const char* table : {"apply_lote", "beleza.apply_lote"}) {
      SCOPED_TRACE(std::string(command) + " " + table);
      Exec("DELETE FROM apply_lote");
      Exec("INSERT INTO apply_lote (id, nome, qtd) VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3)");
      MassiveBatchDef batch = LoteBatch();
      batch.tableName = table;
      batch.lines = {
          testing::UpdateLine({"nome"}, {Cell("z")},
                              std::vector<testing::MassivePrimary>{{ovInteger, "1"}}),
          testing::DeleteLine({Cell("3"), Cell("c"), Cell("3")}),
          testing::InsertLine({Cell("4"), Cell("d"), Cell("4")}),
      };
      PoolerReply r = Apply(batch, command);
      ASSERT_FALSE(r.Error()) << r.Message();
      // An outcome is the affected count followed by the rows, so a difference in either one fails
      // the comparison.
      outcomes.push_back(r.Text("RowsAffected"));
      for (const std::string& row : Rows("SELECT id, nome, qtd FROM apply_lote ORDER BY id")) {
        outcomes.back() += " " + row;
      }
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    EXPECT_NE(outcomes[0].find("1|z|1 2|b|2 4|d|4"), std::string::npos) << outcomes[0];
  }
}

// An update line that names no row (no old key, or a null one) after one that does: the
// first line's parameters must not carry over and make the second edit the first's row.
TEST_F(PoolerApply, AnUpdateWithoutItsOldKeyChangesNoRow) {
  Exec("INSERT INTO apply_lote (id, nome, qtd) VALUES (1, 'a', 1), (2, 'b', 2)");
  Exec("INSERT INTO apply_cod VALUES ('a', 'A'), ('b', 'B')");
  MassiveBatchDef lote = LoteBatch();
  MassiveBatchDef cod;
  cod.tableName = "apply_cod";
  cod.fields = {Field("cod", ovString, "K", 20), Field("nome", ovString, "", 40)};
  using Primary = std::optional<std::vector<testing::MassivePrimary>>;
  struct Case {
    const char* label;
    MassiveBatchDef batch;
    TObjectValue keyType;
    std::string firstKey;
    Primary secondKey;
    const char* select;
    std::vector<std::string> rows;
  };
  const char* loteRows = "SELECT id, nome FROM apply_lote ORDER BY id";
  const char* codRows = "SELECT cod, nome FROM apply_cod ORDER BY cod";
  std::vector<Case> cases;
  for (const Case& base : {
           // The empty braces make secondKey an empty optional: the second update line carries no
           // old key at all. The expected rows catch a carried-over key, because row 1 would then
           // read "dois" instead of "um".
           Case{"integer key", lote, ovInteger, "1", {}, loteRows, {"1|um", "2|b"}},
           Case{"text key", cod, ovString, "a", {}, codRows, {"a|um", "b|B"}},
       }) {
    // The second variant of each case does send an old key, but one whose value is null. Two key
    // types, two variants and two commands make eight runs.
    Case null = base;
    null.secondKey = std::vector<testing::MassivePrimary>{{base.keyType, std::nullopt}};
    cases.push_back(base);
    cases.push_back(null);
  }
  for (const char* command : {"ApplyUpdates", "ApplyUpdatesTB"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ", " + c.label + (c.secondKey ? ", null" : ", none"));
      // Puts the names back to those inserted at the start, as the previous run left "um" in the
      // first row. The keys never change here, so the rows need not be inserted again.
      Exec("UPDATE apply_lote SET nome = IF(id = 1, 'a', 'b')");
      Exec("UPDATE apply_cod SET nome = UPPER(cod)");
      MassiveBatchDef batch = c.batch;
      batch.lines = {
          testing::UpdateLine({"nome"}, {Cell("um")},
                              std::vector<testing::MassivePrimary>{{c.keyType, c.firstKey}}),
          testing::UpdateLine({"nome"}, {Cell("dois")}, c.secondKey),
      };
      PoolerReply r = Apply(batch, command);
      // An update that matches no row is not an error in a batch without reflections; in a
      // reflected one it fails with "Record not found to update...".
      EXPECT_FALSE(r.Error()) << r.Message();
      EXPECT_EQ(Rows(c.select), c.rows);
    }
  }
}

// Bookmarks are the client's own texts; the reflection list must stay JSON whatever they hold.
TEST_F(PoolerApply, AReflectedBookmarkIsWrittenAsAJsonString) {
  for (const char* command : {"ApplyUpdates", "ApplyUpdatesTB"}) {
    // Beyond a plain number, the texts hold a quote, backslashes (one right before the closing
    // quote) and a piece of JSON. Written without escaping, the last one would close its object
    // and begin another, which the check for exactly one reflection would notice.
    for (const std::string bookmark : {"17", "a\"b", "c:\\d\\", "x\"}, {\"y\":\"z"}) {
      SCOPED_TRACE(std::string(command) + " " + bookmark);
      Exec("DELETE FROM apply_lote");
      MassiveBatchDef batch = ReflectedLote();
      batch.lines = {
          testing::InsertLine({Cell(bookmark), NullCell(), Cell("x"), Cell("3"), NullCell()})};
      PoolerReply r = Apply(batch, command);
      ASSERT_FALSE(r.Error()) << r.Message();
      std::vector<std::string> reflections;
      ASSERT_NO_THROW(reflections = Reflections(ValueText(r.Text("Result")))) << r.Text("Result");
      ASSERT_EQ(reflections.size(), 1u) << r.Text("Result");
      // Just the part before " id=" is compared, because the generated id differs from run to run:
      // DELETE does not set the counter back.
      EXPECT_EQ(reflections[0].substr(0, reflections[0].find(" id=")), "bookmark=" + bookmark);
    }
  }
}

// The reflection lists only what the database decided: id, sent as null and generated as 500, and
// criado, sent as null and filled from its default. The values of nome and qtd were stored as sent
// and are not repeated.
TEST_F(PoolerApply, AReflectedInsertAnswersWhatTheDatabaseStored) {
  MassiveBatchDef batch = ReflectedLote();
  batch.lines = {testing::InsertLine({Cell("17"), NullCell(), Cell("x"), Cell("3"), NullCell()})};
  PoolerReply r = Apply(batch);
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Rows("SELECT id, nome, qtd, criado FROM apply_lote"),
            (std::vector<std::string>{"500|x|3|novo"}));
  EXPECT_EQ(Reflections(ValueText(r.Text("Result"))),
            (std::vector<std::string>{"bookmark=17 id=500 criado=novo"}));
  EXPECT_EQ(gHooks.lines, 1);
}

TEST_F(PoolerApply, ReflectedRowFailures) {
  struct Case {
    const char* label;
    MassiveBatchDef batch;
    int commitRecords;
    std::string message;
    std::vector<std::string> kept;
  };
  // The update looks for id 42, which cannot exist: the table is emptied before each case and the
  // insert draws its id from a counter that began at 500.
  MassiveBatchDef missing = ReflectedLote();
  missing.lines = {
      testing::InsertLine({Cell("1"), NullCell(), Cell("antes"), Cell("1"), NullCell()}),
      testing::UpdateLine({"nome"}, {Cell("y")},
                          std::vector<testing::MassivePrimary>{{ovInteger, "42"}}),
  };
  MassiveBatchDef keyless = ReflectedLote();
  for (auto& f : keyless.fields) f.key = false;
  keyless.lines = {testing::InsertLine({Cell("1"), NullCell(), Cell("x"), Cell("1"), NullCell()})};
  Case cases[] = {
      // The insert was committed in a block of its own and stays.
      {"missing row, committed block", missing, 1, "Record not found to update...", {"antes"}},
      // The insert shares the failing block, which is rolled back, not left open.
      {"missing row, open block", missing, 100, "Record not found to update...", {}},
      {"no keys",
       keyless,
       100,
       "Invalid insert, table apply_lote no have keys defined to use in Reflect Changes...",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Exec("DELETE FROM apply_lote");
    gHooks = {};
    // With 1 the insert is a block of its own, committed before the update fails; with 100 both
    // lines share one block. The lambda refers to the current case and is replaced on the next
    // pass.
    gAdjust = [&c](orders::TDM& dm) { dm.DWDRV.CommitRecords = c.commitRecords; };
    PoolerReply r = Apply(c.batch);
    EXPECT_TRUE(r.Error());
    EXPECT_EQ(r.Message(), c.message);
    // No reflection is returned on failure, not even in the first case, where the inserted row was
    // committed and stays in the table.
    EXPECT_EQ(r.Text("Result"), "");
    EXPECT_EQ(Rows("SELECT nome FROM apply_lote"), c.kept);
    // The end hook must run for a failed batch too, and openAtEnd, being set in it, means
    // something only if it did.
    EXPECT_EQ(gHooks.end, 1);
    EXPECT_FALSE(gHooks.openAtEnd);
  }
}

TEST_F(PoolerApply, ABatchWithoutLinesAnswersTheRefreshSQL) {
  Exec("INSERT INTO apply_lote (id, nome) VALUES (1, 'a'), (2, 'b')");
  formats::TDWParams params;
  // The parameter is bound to :id in the refresh statement, so only row 2 comes back: "b" must be
  // in the result and "a" must not.
  testing::AddInteger(params, "id", 2);
  PoolerReply r = Call(PoolerRequest("ApplyUpdates")
                           .Text("Massive", testing::MassiveBuffer(LoteBatch()))
                           .Text("SQL", "SELECT nome FROM apply_lote WHERE id = :id")
                           .Params(params));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_NE(r.Text("Result").find("\"resultdata\""), std::string::npos) << r.Text("Result");
  EXPECT_NE(r.Text("Result").find("\"b\""), std::string::npos) << r.Text("Result");
  EXPECT_EQ(r.Text("Result").find("\"a\""), std::string::npos) << r.Text("Result");
  EXPECT_EQ(gHooks.afterCommit, 0);

  // The same empty batch without a refresh statement has nothing to answer, so Result is empty and
  // there is no error.
  r = Apply(LoteBatch());
  EXPECT_FALSE(r.Error());
  EXPECT_EQ(r.Text("Result"), "");
}

// The quotes in these keys must stay part of the value. Pasted into a WHERE clause, the update's
// key would match every row and so would the first delete's. Bound as values, the update finds the
// one row stored under that text and the delete finds none, so 'a' survives.
TEST_F(PoolerApply, TheTableFormBindsKeyValuesThatLookLikeSQL) {
  Exec("INSERT INTO apply_cod VALUES ('a', 'A'), ('b', 'B'), ('x'' OR ''1''=''1', 'hostil')");
  MassiveBatchDef batch;
  batch.tableName = "apply_cod";
  batch.fields = {Field("cod", ovString, "K", 20), Field("nome", ovString, "", 40)};
  batch.lines = {
      testing::InsertLine({Cell("i'1"), Cell("novo")}),
      testing::UpdateLine({"nome"}, {Cell("mudou")},
                          std::vector<testing::MassivePrimary>{{ovString, "x' OR '1'='1"}}),
      testing::DeleteLine({Cell("a' OR '1'='1"), Cell("A")}),
      testing::DeleteLine({Cell("b"), Cell("B")}),
  };
  PoolerReply r = Apply(batch, "ApplyUpdatesTB");
  ASSERT_FALSE(r.Error()) << r.Message();
  // Three rows are left, the same number the reply gives as RowsAffected: one of the three stored
  // at the start was deleted and one was inserted.
  std::vector<std::string> expected = {"a|A", "i'1|novo", "x' OR '1'='1|mudou"};
  EXPECT_EQ(Rows("SELECT cod, nome FROM apply_cod ORDER BY cod"), expected);
  // Without reflections the answer is the whole table.
  EXPECT_EQ(r.Text("RowsAffected"), "3");
  EXPECT_NE(r.Text("Result").find("\"mudou\""), std::string::npos) << r.Text("Result");
}

// The id -1 is the client's placeholder for a key the database will generate. ItemsBatch uses the
// same -1 in ped, and that is how its rows are tied to this order.
MassiveBatchDef OrderBatch() {
  MassiveBatchDef b;
  b.tableName = "apply_ped";
  b.reflectChanges = true;
  b.myCompTag = "pedidos";
  b.fields = {Field("DWFIELDBOOKMARK", ovString), Field("id", ovInteger, "KA"),
              Field("cliente", ovString)};
  b.lines = {testing::InsertLine({Cell("1"), Cell("-1"), Cell("ana")})};
  return b;
}

// masterCompTag names the tag of OrderBatch, and linkFields pairs the master's id with the
// detail's ped. With reflect false the -1 in ped is sent as it is, and the foreign key refuses it.
MassiveBatchDef ItemsBatch(bool reflect) {
  MassiveBatchDef b;
  b.tableName = "apply_ped_item";
  b.reflectChanges = reflect;
  b.myCompTag = "itens";
  b.masterCompTag = "pedidos";
  b.linkFields = {{"id", "ped"}};
  b.fields = {Field("DWFIELDBOOKMARK", ovString, "O"), Field("item", ovInteger, "KA"),
              Field("ped", ovInteger), Field("produto", ovString)};
  b.lines = {testing::InsertLine({Cell("1"), Cell("-1"), Cell("-1"), Cell("caneta")}),
             testing::InsertLine({Cell("2"), Cell("-2"), Cell("-1"), Cell("lapis")})};
  return b;
}

TEST_F(PoolerApply, DetailRowsOfACacheGetTheirMastersGeneratedKey) {
  PoolerReply r = Cache({OrderBatch(), ItemsBatch(true)});
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Rows("SELECT id, cliente FROM apply_ped"), (std::vector<std::string>{"700|ana"}));
  EXPECT_EQ(Rows("SELECT item, ped, produto FROM apply_ped_item ORDER BY item"),
            (std::vector<std::string>{"900|700|caneta", "901|700|lapis"}));
  EXPECT_EQ(Reflections(r.Text("Result")),
            (std::vector<std::string>{"bookmark=1 tag=pedidos id=700",
                                      "bookmark=1 tag=itens item=900 ped=700",
                                      "bookmark=2 tag=itens item=901 ped=700"}));
  // Both batches share one transaction: begin is counted once for each batch, but start, commit
  // and end once for the whole cache.
  EXPECT_EQ(gHooks.starts, 1);
  EXPECT_EQ(gHooks.afterCommit, 1);
  EXPECT_EQ(gHooks.begin, 2);
  EXPECT_EQ(gHooks.end, 1);
}

TEST_F(PoolerApply, ACacheIsAppliedWholeOrNotAtAll) {
  struct Case {
    const char* label;
    const char* command;
    std::vector<std::string> batches;
    bool error;
    std::string message;  // a part of it
    std::string result;
    bool clientError = false;  // the Error the client sent
  } cases[] = {
      // Unreflected items keep the client's key -1, which no order has: a failing statement.
      {"second batch fails",
       "ApplyUpdates_MassiveCache",
       {testing::MassiveBuffer(OrderBatch()), testing::MassiveBuffer(ItemsBatch(false))},
       true,
       "ped",
       "antes"},
      {"empty cache", "ApplyUpdates_MassiveCache", {}, false, "", "[]"},
      {"the table form",
       "ApplyUpdates_MassiveCacheTB",
       {testing::MassiveBuffer(OrderBatch())},
       true,
       "ApplyUpdates_MassiveCacheTB is not implemented by this driver",
       "antes"},
      // Rows that would apply cleanly are still not committed: a client that retries the
      // cache must not find them written twice.
      {"the client's Error set",
       "ApplyUpdates_MassiveCache",
       {testing::MassiveBuffer(OrderBatch()), testing::MassiveBuffer(ItemsBatch(true))},
       true,
       "",
       "antes",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The client sends "antes" as Result to show whether the service touches it: a failed cache
    // gives it back unchanged, while an empty cache replaces it with "[]".
    PoolerReply r = Call(PoolerRequest(c.command)
                             .Text("MassiveCache", testing::MassiveCacheText(c.batches))
                             .Text("Result", "antes")
                             .Flag("Error", c.clientError));
    EXPECT_EQ(r.Error(), c.error);
    // An empty expected message is found in any text, so those cases check the error flag and
    // leave the message open.
    EXPECT_NE(r.Message().find(c.message), std::string::npos) << r.Message();
    EXPECT_EQ(r.Text("Result"), c.result);
    // Must hold after each case without a cleanup in between, since no case here may commit a row.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM apply_ped"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM apply_ped_item"), (std::vector<std::string>{"0"}));
  }
}

// The second line makes the server end the very connection that is running the batch. Row 1 was
// written in the block still open, so the server discards it, and row 2 is never stored.
TEST_F(PoolerApply, AConnectionKilledInABatchFailsItAndTheNextRequestIsServed) {
  MassiveBatchDef batch = LoteBatch();
  batch.lines = {testing::InsertLine({Cell("1"), Cell("a"), Cell("1")}),
                 testing::ExecLine("KILL CONNECTION_ID()"),
                 testing::InsertLine({Cell("2"), Cell("b"), Cell("2")})};
  PoolerReply r = Apply(batch);
  EXPECT_TRUE(r.Error());
  EXPECT_NE(r.Message().find("killed"), std::string::npos) << r.Message();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM apply_lote"), (std::vector<std::string>{"0"}));

  // A fresh batch on the same service must work straight away. Finding row 3 alone also shows that
  // nothing of the failed batch was applied later.
  batch.lines = {testing::InsertLine({Cell("3"), Cell("c"), Cell("3")})};
  r = Apply(batch);
  EXPECT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Rows("SELECT id, nome FROM apply_lote"), (std::vector<std::string>{"3|c"}));
}

}  // namespace
}  // namespace velmora

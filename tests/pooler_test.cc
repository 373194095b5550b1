// The database pooler end to end: its commands over HTTP against the throwaway database, as
// a pooler client writes them, and its direct operations as server code calls them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/base64.h"
#include "formats/json_reader.h"
#include "formats/json_value.h"
#include "orders/db_settings.h"
#include "orders/dm.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/db/mem_table.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"
#include "platform/error.h"
#include "pooler/pooler_commands.h"
#include "pooler/pooler_settings.h"
#include "tests/pooler_client.h"

namespace velmora {
namespace {

using formats::TObjectValue;
using testing::PoolerReply;
using testing::PoolerRequest;

// The replies' result text is compared with these two byte for byte, spacing included: the OK form
// has two blanks after the comma, the NOK form one. Reformatting either string breaks the
// comparisons that use it.
constexpr char kOk[] = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";
constexpr char kNok[] = "{\"MESSAGE\":\"NOK\", \"RESULT\":\"NOK\"}";
// SetUp creates this database under the same name written out in its SQL, so the two must change
// together. The connection definitions tests use it to tell a statement run through a client's
// definitions from one run on the shop database.
constexpr char kOtherDatabase[] = "velmora_pooler_outro";

// Applied to every data module the service creates (none when empty).
std::function<void(orders::TDM&)> gAdjust;

// One HTTP service lives for the whole suite, while the tables and the process-wide settings are
// put back before each test. Tests send requests through Call and check the effects with Column,
// which bypasses the service. Because the settings and gAdjust are shared globals read by the
// running service, a test sets them before its request and must not run in parallel with another
// in the same process.
class Pooler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a database service_ stays null, and Call dereferences it. A test must therefore not
    // get past the database check at the top of SetUp.
    if (!db::testing::HaveTestDatabase()) return;
    orders::DbSettings& settings = orders::DatabaseSettings();
    settings.host = "127.0.0.1";
    settings.port = std::getenv("VELMORA_TEST_DB_PORT");
    if (const char* pw = std::getenv("VELMORA_DB_PASSWORD")) settings.password = pw;
    service_ = std::make_unique<pipeline::TRESTServicePooler>();
    // Port 0 lets the system pick a free port, so parallel runs on one machine do not collide.
    // Call asks the service for the port it really got.
    service_->ServicePort = 0;
    // The class name given here is the first half of the pooler names that the requests send, as
    // in "TDM.DWPDB". The module class and the command set are both registered before the service
    // is activated, so the first request already finds them.
    service_->SetServerMethodClass(pipeline::ComponentClass{"TDM",
                                                            [] {
                                                              auto dm =
                                                                  std::make_unique<orders::TDM>();
                                                              // gAdjust is read when a module is built, not when
                                                              // the factory is registered. That is what lets a
                                                              // test change the modules of a service that is
                                                              // already running.
                                                              if (gAdjust) gAdjust(*dm);
                                                              return dm;
                                                            },
                                                            true});
    service_->SetPoolerCommands(pooler::PoolerCommandSet());
    service_->SetActive(true);
  }
  // Ends the service while the rest of the program is still alive instead of leaving it to static
  // destruction. Resetting a null pointer does nothing, so a run without a database passes through
  // here too.
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    // Has to come before the Exec calls and before a test body can use service_.
    VELMORA_REQUIRE_DATABASE();
    gAdjust = nullptr;
    // Assigning an empty value puts all settings back to their defaults at once: the access tag,
    // the allowed servers, the pooler's own login and the statement limit. A setting added later
    // is covered without a change here.
    pooler::ProcessPoolerSettings() = {};
    // The tables are dropped and created anew rather than emptied, so that AUTO_INCREMENT starts
    // over. The seed rows get ids 1 and 2, and the next generated key is 3, a number the
    // InsertMySQLReturnID test counts on. The column order matters too, since tests address values
    // by position: preco is index 3.
    for (const char* sql : {
             "DROP TABLE IF EXISTS pooler_item",
             "CREATE TABLE pooler_item (id INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(40), "
             "qtd INT, preco DECIMAL(10,2), codigo CHAR(5), dados BLOB) ENGINE=InnoDB",
             "INSERT INTO pooler_item (nome, qtd, preco, codigo) VALUES "
             "('caneta', 10, 2.5, 'A1'), ('caderno', 3, 12.75, 'B2')",
             "DROP TABLE IF EXISTS pooler_par",
             "CREATE TABLE pooler_par (loja INT, item INT, obs VARCHAR(10), "
             "PRIMARY KEY (loja, item))",
             "CREATE DATABASE IF NOT EXISTS velmora_pooler_outro",
         }) {
      Exec(sql);
    }
  }
  // Clears the globals again after the test, so that nothing a test set, such as an access tag,
  // reaches code that runs later without this fixture's SetUp.
  void TearDown() override {
    gAdjust = nullptr;
    pooler::ProcessPoolerSettings() = {};
  }

  static PoolerReply Call(const PoolerRequest& request) {
    return testing::Send(service_->BoundPort(), request);
  }
  // Goes straight to the database, so that preparing a case does not depend on the pooler commands
  // being tested.
  static void Exec(const std::string& sql) { db::testing::ExecSQL(sql); }
  // The first column of every row, as texts ("<null>" for null).
  static std::vector<std::string> Column(const std::string& sql) {
    // A connection of its own: under InnoDB's usual isolation it sees committed rows and not
    // another connection's pending ones. A changed value found here therefore also shows that the
    // command committed it.
    db::TDBConnection c;
    db::testing::Configure(c);
    db::TDBQuery q(&c);
    q.SetSQL(sql);
    q.Open();
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next()) {
      // The marker keeps a null apart from an empty text, which the parameter tests need to
      // distinguish.
      out.push_back(q.FieldValue(0).IsNull() ? "<null>" : q.FieldValue(0).ToString());
    }
    return out;
  }
  static PoolerRequest Select(const std::string& sql, const char* command = "ExecuteCommandJSON") {
    // The setters return a reference to the temporary request, and a request cannot be copied
    // because it owns its parameters through a unique_ptr. The move carries it out of the
    // expression; the same pattern recurs in the case tables below.
    return std::move(PoolerRequest(command).Text("SQL", sql).Flag("Execute", false));
  }
  // Unchanged, these definitions name the same host and port as the service's own settings, so the
  // default rule accepts them. Tests spoil one field at a time to obtain a refusal or a failed
  // login.
  static pipeline::TConnectionDefs Definitions(const std::string& database) {
    pipeline::TConnectionDefs d;
    d.databaseType = pipeline::TDWDatabaseType::dbtMySQL;
    d.hostName = "127.0.0.1";
    d.dbPort = std::atoi(std::getenv("VELMORA_TEST_DB_PORT"));
    d.databaseName = database;
    d.userName = "root";
    const char* pw = std::getenv("VELMORA_DB_PASSWORD");
    d.password = pw ? pw : "5830146qe";
    return d;
  }

  static std::unique_ptr<pipeline::TRESTServicePooler> service_;
};

std::unique_ptr<pipeline::TRESTServicePooler> Pooler::service_;

// The lines of dataset JSON (an envelope under "resultdata"), each row's values as texts.
std::vector<std::vector<std::string>> DatasetRows(const std::string& json) {
  // The second element under "resultdata" is the object that holds "lines". For a single COUNT(*)
  // of zero the function returns {{"0"}}, one row with one value.
  formats::TDWJSONObject envelope(json);
  formats::TDWJSONArray lines =
      envelope.Get("resultdata").AsArray().Element(1).AsObject().Get("lines").AsArray();
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < lines.ElementCount(); ++i) {
    // A line is an object whose first member is the array of values. It is taken by position, so
    // the member's name does not matter here.
    formats::TDWJSONArray values = lines.Element(i).AsObject().ValueAt(0).AsArray();
    std::vector<std::string> row;
    for (size_t v = 0; v < values.ElementCount(); ++v) {
      row.push_back(values.Element(v).IsNull() ? "<null>" : values.Element(v).AsText());
    }
    rows.push_back(row);
  }
  return rows;
}

// A parameter envelope as a client may write it by hand: not encoded, any value type.
std::string RawParam(const char* valueType, const char* name, const std::string& value) {
  // The value is pasted in as it stands, so a text needs its own quotes: "\"x\"" for a text, "12"
  // for a number. The result is a single entry without list brackets; several are joined with ", "
  // to form a "Params" text.
  return std::string(
             "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
             "\"ValueType\":\"") +
         valueType + "\", \"" + name + "\":" + value + "}";
}

// The text a string value's JSON carries (a value envelope, not encoded).
std::string StringValueText(const std::string& json) {
  return std::string(formats::CutEnvelopeValue(json));
}

// Command names and pooler names are both matched without regard to letter case when a statement
// is run. EchoPooler is stricter about the pooler name, as its own test shows.
TEST_F(Pooler, CommandAndPoolerNamesInAnyLetterCase) {
  struct Case {
    const char* command;
    const char* pooler;
  } cases[] = {{"executecommandjson", "TDM.DWPDB"},
               {"EXECUTECOMMANDJSON", "tdm.dwpdb"},
               {"ExecuteCommandJSON", "Tdm.DwPdb"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.pooler);
    PoolerReply r =
        Call(Select("SELECT nome FROM pooler_item ORDER BY id", c.command).Pooler(c.pooler));
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.result, kOk);
    EXPECT_FALSE(r.Error());
    auto rows = DatasetRows(r.Text("Result"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "caneta");
  }
}

// A wrong or absent access tag does not make the pooler list fail: the answer is still OK, with an
// empty list. Tags are compared with regard to case, so "Segredo" does not match "segredo". The
// list of server events is answered even when the tag is not sent.
TEST_F(Pooler, ListsOfPoolersAndServerEvents) {
  struct Case {
    const char* command;
    const char* tag;  // the pooler's
    const char* sent;
    const char* expected;
  } cases[] = {{"GetPoolerList", "", "", "TDM.DWPDB"},
               {"getpoolerlist", "segredo", "segredo", "TDM.DWPDB"},
               {"GetPoolerList", "segredo", "", ""},
               {"GetPoolerList", "segredo", "Segredo", ""},
               {"GetServerEventsList", "segredo", "", "TDM.DWSEV"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " tag " + c.tag + " sent " + c.sent);
    pooler::ProcessPoolerSettings().accessTag = c.tag;
    PoolerRequest request(c.command);
    request.Without("Result");  // created by the command
    // An empty entry stands for no tag being sent, rather than for a tag with an empty value.
    if (*c.sent) request.AccessTag(c.sent);
    PoolerReply r = Call(request);
    EXPECT_EQ(r.result, kOk);
    EXPECT_EQ(r.Text("Result"), c.expected);
  }
}

// Unlike the statement commands, EchoPooler refuses with HTTP status 405 and puts the reason in
// the result text. The Result parameter starts as "antes", so an empty value afterwards proves
// that a refusal clears it; on success it holds the caller's address.
TEST_F(Pooler, EchoPoolerNeedsTheExactNameAndTheTag) {
  struct Case {
    const char* pooler;
    const char* tag;
    const char* sent;
    int status;
    const char* result;
    const char* address;
  } cases[] = {
      {"TDM.DWPDB", "", "", 200, kOk, "127.0.0.1"},
      {"TDM.DWPDB", "segredo", "segredo", 200, kOk, "127.0.0.1"},
      {"tdm.dwpdb", "", "", 405, "{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid Pooler Name...\"}",
       ""},
      {"TDM.OUTRO", "", "", 405, "{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid Pooler Name...\"}",
       ""},
      {"TDM.DWPDB", "segredo", "", 405,
       "{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid Access tag...\"}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pooler) + " tag " + c.tag + " sent " + c.sent);
    pooler::ProcessPoolerSettings().accessTag = c.tag;
    PoolerRequest request("EchoPooler");
    request.Pooler(c.pooler).Text("Result", "antes");
    if (*c.sent) request.AccessTag(c.sent);
    PoolerReply r = Call(request);
    EXPECT_EQ(r.raw.status, c.status);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.Text("Result"), c.address);
  }
}

// For a pooler name that is not found, these commands do no work and report no error of their own.
// Their in-out values come back as they were sent, which is why Result starts with a recognisable
// text.
TEST_F(Pooler, AnUnknownPoolerChangesNothing) {
  const char* commands[] = {"ExecuteCommandPureJSON",
                            "ExecuteCommandPureJSONTB",
                            "ExecuteCommandJSON",
                            "ExecuteCommandJSONTB",
                            "ApplyUpdates",
                            "ApplyUpdatesTB",
                            "ApplyUpdates_MassiveCache",
                            "ApplyUpdates_MassiveCacheTB",
                            "ProcessMassiveSQLCache",
                            "GetTableNames",
                            "GetFieldNames",
                            "GetKeyFieldNames",
                            "InsertMySQLReturnID_PARAMS",
                            "InsertMySQLReturnID",
                            "OpenDatasets"};
  for (const char* command : commands) {
    // The result text follows the Error value at the end of the command, wherever it came from. An
    // Error sent as true and never touched therefore yields the NOK form although nothing failed.
    for (bool sentError : {false, true}) {
      SCOPED_TRACE(std::string(command) + (sentError ? " Error true" : ""));
      PoolerRequest request(command);
      request.Pooler("TDM.NENHUM").Text("Result", "intocado").Flag("Error", sentError);
      PoolerReply r = Call(request);
      ASSERT_EQ(r.raw.status, 200);
      EXPECT_EQ(r.result, sentError ? kNok : kOk);
      EXPECT_EQ(r.Error(), sentError);
      EXPECT_EQ(r.Text("Result"), "intocado");
      EXPECT_EQ(r.Text("MessageError"), "");
    }
  }
  // MessageError is looked for only once the pooler is found: without it, an unknown pooler
  // still answers OK, having changed nothing.
  PoolerReply r = Call(std::move(
      Select("UPDATE pooler_item SET qtd = 0").Pooler("TDM.NENHUM").Without("MessageError")));
  EXPECT_EQ(r.raw.status, 200);
  EXPECT_EQ(r.result, kOk);
  // The seed rows have qtd 10 and 3, so a count of zero rows with qtd 0 proves that the UPDATE did
  // not run.
  PoolerReply kept = Call(Select("SELECT COUNT(*) FROM pooler_item WHERE qtd = 0"));
  EXPECT_EQ(DatasetRows(kept.Text("Result")), (std::vector<std::vector<std::string>>{{"0"}}));
}

// This refusal is written to MessageError as plain text, whereas database messages travel in
// base64. That is why the test reads Text here and not Message, which would decode it. A shortened
// tag and one with a trailing blank are refused as well, so the comparison is exact.
TEST_F(Pooler, AWrongAccessTagIsRefusedInPlainText) {
  pooler::ProcessPoolerSettings().accessTag = "segredo";
  struct Case {
    const char* sent;
    bool refused;
  } cases[] = {{"", true}, {"segred", true}, {"segredo ", true}, {"segredo", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("sent '") + c.sent + "'");
    PoolerRequest request = Select("SELECT 1");
    request.Text("Result", "antes");
    if (*c.sent) request.AccessTag(c.sent);
    PoolerReply r = Call(request);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.Error(), c.refused);
    EXPECT_EQ(r.result, c.refused ? kNok : kOk);
    if (c.refused) {
      EXPECT_EQ(r.Text("MessageError"), "Invalid Access tag...");
      // The refusal comes before the statement's outcome is written, so the Result that was sent
      // survives. A statement that fails in the database empties it instead, as the next test
      // shows.
      EXPECT_EQ(r.Text("Result"), "antes");
    } else {
      EXPECT_EQ(DatasetRows(r.Text("Result")).size(), 1u);
    }
  }
}

// Once a statement has been tried and has failed, Result is emptied and RowsAffected is 0,
// whichever command ran it. The expected words start in the middle of the quoted table name,
// because the server puts the database's name in front of it.
TEST_F(Pooler, AFailingStatementReportsTheDatabaseMessage) {
  struct Case {
    PoolerRequest request;
    const char* message;
  } cases[] = {
      {Select("SELECT * FROM pooler_nada"), "pooler_nada' doesn't exist"},
      {Select("SELECT * FROM pooler_nada", "ExecuteCommandPureJSON"), "pooler_nada' doesn't exist"},
      {std::move(PoolerRequest("ExecuteCommandJSON")
                     .Text("SQL", "UPDATE pooler_nada SET x = 1")
                     .Flag("Execute", true)),
       "pooler_nada' doesn't exist"},
      {std::move(PoolerRequest("ExecuteCommandJSONTB").Text("dwtablename", "pooler_nada")),
       "pooler_nada' doesn't exist"},
      {std::move(PoolerRequest("ExecuteCommandPureJSONTB").Text("dwtablename", "pooler_nada")),
       "pooler_nada' doesn't exist"},
  };
  // The cases are not const because the request is completed inside the loop.
  for (Case& c : cases) {
    SCOPED_TRACE(c.request.Command());
    c.request.Text("Result", "antes");
    PoolerReply r = Call(c.request);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.result, kNok);
    EXPECT_TRUE(r.Error());
    EXPECT_NE(r.Message().find(c.message), std::string::npos) << r.Message();
    // Encoding the decoded message again must give the very text received. This shows that
    // MessageError is the plain base64 form and not merely something the decoder accepted.
    EXPECT_EQ(formats::EncodeStrings(r.Message()), r.Text("MessageError"));
    EXPECT_EQ(r.Text("Result"), "");
    EXPECT_EQ(r.Text("RowsAffected"), "0");
  }
}

// The three spellings of the name all have to reach :id: "I,D" becomes "ID" and ",id" becomes
// "id", and the binding ignores letter case.
TEST_F(Pooler, AnUpdateWithAnIntegerParameterIsCommitted) {
  // The first comma of a parameter's name is dropped before it is bound.
  for (const char* name : {"id", "I,D", ",id"}) {
    SCOPED_TRACE(name);
    // Puts row 2 back to 10, so that in each round 10 + 5 gives 15 and a round whose update was
    // lost would show 10.
    Exec("UPDATE pooler_item SET qtd = 10 WHERE id = 2");
    formats::TDWParams params;
    testing::AddInteger(params, name, 2);
    PoolerReply r = Call(PoolerRequest("ExecuteCommandJSON")
                             .Text("SQL", "UPDATE pooler_item SET qtd = qtd + 5 WHERE id = :id")
                             .Params(params)
                             .Flag("Execute", true));
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.result, kOk);
    EXPECT_FALSE(r.Error()) << r.Message();
    EXPECT_EQ(r.Text("RowsAffected"), "1");
    // A statement that is executed returns no rows, so Result carries an envelope with a fixed tag
    // and no dataset. The text is compared whole, including its order of members and its blanks.
    EXPECT_EQ(r.Text("Result"),
              "{\"ObjectType\":\"toObject\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", "
              "\"ValueType\":\"ovString\", \"TAGJSON\":\"Q09NTUFORE9L\"}");
    EXPECT_EQ(Column("SELECT qtd FROM pooler_item ORDER BY id"),
              (std::vector<std::string>{"10", "15"}));
  }
}

TEST_F(Pooler, NullAndEmptyParameters) {
  // Renders the list to text at once, so that the table can mix lists built through TDWParams with
  // entries written by hand. The text is then sent as "Params" directly.
  auto list = [](const std::function<void(formats::TDWParams&)>& fill) {
    formats::TDWParams p;
    fill(p);
    return p.ToJSON();
  };
  struct Case {
    const char* label;
    std::string params;
    std::vector<std::string> stored;  // nome, qtd
  } cases[] = {
      {"null text and integer",
       list([](formats::TDWParams& p) {
         testing::AddNull(p, "nome", TObjectValue::ovString);
         testing::AddNull(p, "qtd", TObjectValue::ovInteger);
       }),
       {"<null>", "<null>"}},
      {"empty text",
       list([](formats::TDWParams& p) {
         testing::AddText(p, "nome", "");
         testing::AddInteger(p, "qtd", 0);
       }),
       {"", "0"}},
      {"text and integer",
       list([](formats::TDWParams& p) {
         testing::AddText(p, "nome", "lápis");
         testing::AddInteger(p, "qtd", -7);
       }),
       {"lápis", "-7"}},
      {"parameters of unknown type are bound",
       RawParam("ovUnknown", "NOME", "\"x\"") + ", " + RawParam("ovUnknown", "QTD", "12"),
       {"x", "12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The table is emptied so that the single row read back below can only be the one this case
    // inserted.
    Exec("DELETE FROM pooler_item");
    PoolerReply r =
        Call(PoolerRequest("ExecuteCommandJSON")
                 .Text("SQL", "INSERT INTO pooler_item (nome, qtd) VALUES (:nome, :qtd)")
                 .Text("Params", c.params)
                 .Flag("Execute", true));
    ASSERT_EQ(r.raw.status, 200);
    ASSERT_FALSE(r.Error()) << r.Message();
    // Null and empty must stay distinct all the way: a null text is stored as null, while an empty
    // text is stored as empty and the integer 0 as 0.
    EXPECT_EQ(Column("SELECT nome FROM pooler_item"), std::vector<std::string>{c.stored[0]});
    EXPECT_EQ(Column("SELECT qtd FROM pooler_item"), std::vector<std::string>{c.stored[1]});
  }
}

// The value is declared an integer but holds a word. The command must fail with the offending
// value in its message instead of binding a zero or a null, and both rows must keep their
// quantities of 10 and 3.
TEST_F(Pooler, AParameterThatIsNoNumberFailsTheStatement) {
  PoolerReply r = Call(PoolerRequest("ExecuteCommandJSON")
                           .Text("SQL", "UPDATE pooler_item SET qtd = 0 WHERE id = :id")
                           .Text("Params", RawParam("ovInteger", "ID", "\"dois\""))
                           .Flag("Execute", true));
  ASSERT_EQ(r.raw.status, 200);
  EXPECT_TRUE(r.Error());
  EXPECT_NE(r.Message().find("dois"), std::string::npos) << r.Message();
  EXPECT_EQ(Column("SELECT qtd FROM pooler_item ORDER BY id"),
            (std::vector<std::string>{"10", "3"}));
}

// A blob parameter travels as base64 and is read the way a batch's values are: a damaged
// value fails the command and stores nothing (the wire's lenient decoder stored "!!!!" as
// three zero bytes and "abc" as null).
TEST_F(Pooler, ABlobParameterThatIsNoBase64FailsTheStatement) {
  // The refused values break the base64 form in different ways: characters outside the alphabet, a
  // length that is not a multiple of four, and padding in the middle of the text. Both commands
  // that bind parameters have to reject them alike.
  struct Case {
    const char* command;
    const char* value;
    const char* stored;  // the row's bytes as hex; null: the command fails
  } cases[] = {
      {"ExecuteCommandJSON", "\"!!!!\"", nullptr},
      {"ExecuteCommandJSON", "\"abc\"", nullptr},
      {"ExecuteCommandJSON", "\"QQ==QUJD\"", nullptr},
      {"ExecuteCommandJSON", "\"QUJD\"", "414243"},
      {"InsertMySQLReturnID_PARAMS", "\"!!!!\"", nullptr},
      {"InsertMySQLReturnID_PARAMS", "\"QUJ\"", nullptr},
      {"InsertMySQLReturnID_PARAMS", "\"QUI=\"", "4142"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.value);
    // Removes just the row of an earlier case; the seed rows stay, and the queries below filter on
    // the name.
    Exec("DELETE FROM pooler_item WHERE nome = 'blob'");
    PoolerRequest request(c.command);
    request.Text("SQL", "INSERT INTO pooler_item (nome, dados) VALUES ('blob', :dados)")
        .Text("Params", RawParam("ovBlob", "DADOS", c.value))
        .Flag("Execute", true);
    PoolerReply r = Call(request);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.Error(), c.stored == nullptr) << r.Message();
    std::vector<std::string> stored =
        Column("SELECT HEX(dados) FROM pooler_item WHERE nome = 'blob'");
    if (c.stored) {
      EXPECT_EQ(r.result, kOk);
      EXPECT_EQ(stored, std::vector<std::string>{c.stored});
    } else {
      EXPECT_EQ(r.result, kNok);
      // The message names the parameter as the statement spells it, "dados", although the request
      // sent "DADOS".
      EXPECT_NE(r.Message().find("parameter dados: the value is not base64"), std::string::npos)
          << r.Message();
      // An empty list means that no row exists. Had the damaged value been stored as null, the
      // list would hold one "<null>" instead.
      EXPECT_EQ(stored, std::vector<std::string>{});
    }
  }
}

// A date parameter outside what a DATETIME column holds (years 1000 to 9999) fails the
// command and stores nothing; the database itself turned it into a zero date.
TEST_F(Pooler, ADateParameterBeyondTheColumnsYearsFailsTheStatement) {
  Exec("DROP TABLE IF EXISTS pooler_data");
  Exec("CREATE TABLE pooler_data (id INT AUTO_INCREMENT PRIMARY KEY, quando DATETIME)");
  // The cases sit on both sides of each limit. The upper one is 2958465 days of 86400000 ms plus
  // 86399000 ms, which is 255611462399000, the last second of 9999; 1000 ms more reaches the year
  // 10000 and is refused. At the lower end the accepted and the refused number are one day apart,
  // 86400000 ms.
  struct Case {
    const char* command;
    const char* type;
    const char* dateNumber;  // milliseconds since 30 December 1899
    const char* stored;      // null: the command fails
  } cases[] = {
      {"ExecuteCommandJSON", "ovDateTime", "-99999999999999", nullptr},
      {"ExecuteCommandJSON", "ovDateTime", "-28401148800000", nullptr},  // 0999-12-31
      {"ExecuteCommandJSON", "ovDateTime", "-28401062400000", "1000-01-01 00:00:00"},
      {"ExecuteCommandJSON", "ovDateTime", "255611462399000", "9999-12-31 23:59:59"},
      {"ExecuteCommandJSON", "ovDateTime", "255611462400000", nullptr},  // 10000-01-01
      {"ExecuteCommandJSON", "ovDate", "255611462400000", nullptr},
      {"ExecuteCommandJSON", "ovDate", "255611462399000", "9999-12-31 00:00:00"},
      {"InsertMySQLReturnID_PARAMS", "ovDateTime", "-99999999999999", nullptr},
      {"InsertMySQLReturnID_PARAMS", "ovDateTime", "-28401062400000", "1000-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.type + " " + c.dateNumber);
    // Each case must leave at most one row, because the stored values are compared as a whole
    // list.
    Exec("DELETE FROM pooler_data");
    PoolerRequest request(c.command);
    request.Text("SQL", "INSERT INTO pooler_data (quando) VALUES (:quando)")
        .Text("Params", RawParam(c.type, "QUANDO", c.dateNumber))
        .Flag("Execute", true);
    PoolerReply r = Call(request);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.Error(), c.stored == nullptr) << r.Message();
    // The same last second of 9999 reads back as 23:59:59 when sent as ovDateTime and as 00:00:00
    // when sent as ovDate: a date parameter loses its time of day. Formatting in SQL keeps the
    // check independent of how the client writes dates.
    std::vector<std::string> stored =
        Column("SELECT DATE_FORMAT(quando, '%Y-%m-%d %H:%i:%s') FROM pooler_data");
    if (c.stored) {
      EXPECT_EQ(r.result, kOk);
      EXPECT_EQ(stored, std::vector<std::string>{c.stored});
    } else {
      EXPECT_EQ(r.result, kNok);
      EXPECT_NE(r.Message().find("parameter quando: the date is outside 1000-01-01 to 9999-12-31"),
                std::string::npos)
          << r.Message();
      EXPECT_EQ(stored, std::vector<std::string>{});
    }
  }
}

// Inputs fail in two ways. Those the command needs before its error handling starts, such as the
// pooler's name or the Error parameter itself, end in HTTP status 500. Those read later answer 200
// with Error true and a base64 message. Moving a read across that boundary changes what the client
// receives.
TEST_F(Pooler, MissingInputs) {
  struct Case {
    PoolerRequest request;
    bool outsideTheGuard;  // answered 500 by the pipeline, else Error "Invalid DWParam"
  } cases[] = {
      {std::move(Select("SELECT 1").Without("Pooler")), true},
      {std::move(Select("SELECT 1").Without("Error")), true},
      {std::move(Select("SELECT 1").Without("MessageError")), true},
      {std::move(Select("SELECT 1").Without("Execute")), true},
      {std::move(Select("SELECT 1").Text("Params", "{\"ObjectType\":")), true},
      {PoolerRequest("ExecuteCommandJSONTB"), true},
      {std::move(Select("SELECT 1").Without("SQL")), false},
      {PoolerRequest("GetFieldNames"), false},
      {PoolerRequest("OpenDatasets"), false},
      {PoolerRequest("InsertMySQLReturnID"), false},
      {PoolerRequest("ApplyUpdates"), false},
      {PoolerRequest("ProcessMassiveSQLCache"), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.request.Command());
    PoolerReply r = Call(c.request);
    // A 500 is checked by its status alone, as there is no command reply to look into.
    if (c.outsideTheGuard) {
      EXPECT_EQ(r.raw.status, 500);
      continue;
    }
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.result, kNok);
    EXPECT_TRUE(r.Error());
    EXPECT_EQ(r.Message(), "Invalid DWParam");
  }
}

// The same two rows are read in four forms: JSON, JSON with encoded texts, the memory table's own
// binary stream and the compatible binary stream. The commands that take a table name are covered
// with and without a database name in front of it.
TEST_F(Pooler, TablesWholeAndRowsInBinary) {
  struct Case {
    PoolerRequest request;
    const char* form;  // "json", "encoded" (JSON with texts in base64), "own", "compatible"
  } cases[] = {
      {std::move(PoolerRequest("ExecuteCommandJSONTB")
                     .Text("dwtablename", "pooler_item")
                     .Header("dwencodestrings", "true")),
       "encoded"},
      {std::move(PoolerRequest("ExecuteCommandJSONTB").Text("dwtablename", "pooler_item")), "json"},
      {std::move(PoolerRequest("ExecuteCommandJSONTB").Text("dwtablename", "beleza.pooler_item")),
       "json"},
      {std::move(PoolerRequest("executecommandpurejsontb").Text("dwtablename", "pooler_item")),
       "json"},
      {std::move(Select("SELECT * FROM pooler_item ORDER BY id").Binary()), "own"},
      // Without a parameter list the compatible stream is never asked for.
      {std::move(Select("SELECT * FROM pooler_item ORDER BY id").Binary(true)), "own"},
      {std::move(
           Select("SELECT * FROM pooler_item ORDER BY id", "ExecuteCommandPureJSON").Binary(true)),
       "compatible"},
      {std::move(Select("SELECT * FROM pooler_item WHERE id > :id ORDER BY id")
                     .Text("Params", RawParam("ovInteger", "ID", "0"))
                     .Binary(true)),
       "compatible"},
      {std::move(PoolerRequest("ExecuteCommandJSONTB").Text("dwtablename", "pooler_item").Binary()),
       "own"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.request.Command() + " " + c.form);
    PoolerReply r = Call(c.request);
    ASSERT_EQ(r.raw.status, 200);
    ASSERT_FALSE(r.Error()) << r.Message();
    std::string form = c.form;
    if (form == "json" || form == "encoded") {
      auto rows = DatasetRows(r.Text("Result"));
      ASSERT_EQ(rows.size(), 2u);
      // With the encoding header the texts arrive in base64, while the numbers keep their form:
      // the price check on the next line is the same for both.
      EXPECT_EQ(rows[1][1], form == "json" ? "caderno" : formats::EncodeStrings("caderno"));
      // The decimal point travels as the letter D, so 12.75 is written 12D75.
      EXPECT_EQ(rows[1][3], "12D75");
      EXPECT_EQ(r.Text("RowsAffected"), "0");
      continue;
    }
    formats::TJSONParam* result = r.Param("Result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ObjectValue(), TObjectValue::ovBlob);
    MemoryStream bytes;
    result->SaveToStream(bytes);
    if (form == "own") {
      // Loading the bytes back through TMemTable is the check itself: the stream must be one this
      // class can read. Record and column positions count from zero, so (1, 1) is the name in the
      // second row.
      db::TMemTable table;
      table.LoadFromBinary(bytes);
      ASSERT_EQ(table.RecordCount(), 2u);
      EXPECT_EQ(table.Value(1, 1).ToString(), "caderno");
    } else {
      formats::TDWParamsHeader header;
      // The struct is filled directly from the start of the stream, so its layout in memory must
      // equal the stream's. The six parameters correspond to the six columns of pooler_item, and
      // the two records to its seed rows.
      bytes.ReadExact(&header, sizeof header);
      EXPECT_EQ(header.VersionNumber, 6u);
      EXPECT_EQ(header.RecordCount, 2u);
      EXPECT_EQ(header.ParamsCount, 6u);
    }
  }
}

// One request carries several statements, and the reply holds one result for each of them. When
// one fails, the results already obtained are dropped and a single status object comes back, even
// if the first line had succeeded.
TEST_F(Pooler, OpenDatasetsRunsEveryLine) {
  // Both lists carry the value 2, but the second names it "codigo" while the statement declares
  // :id. It serves the case where a parameter finds no place in the statement.
  formats::TDWParams declared;
  testing::AddInteger(declared, "id", 2);
  formats::TDWParams undeclared;
  testing::AddInteger(undeclared, "codigo", 2);
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    bool binary;  // the request's own flag
    bool failed;
  } cases[] = {
      {"a text and a binary line",
       {testing::RequestLine("SELECT nome FROM pooler_item WHERE id = :id", &declared),
        testing::RequestLine("SELECT * FROM pooler_item ORDER BY id", nullptr, true)},
       false,
       false},
      {"a binary request",
       {testing::RequestLine("SELECT nome FROM pooler_item WHERE id = :id", &declared),
        testing::RequestLine("SELECT * FROM pooler_item ORDER BY id", nullptr, true, true)},
       true,
       false},
      {"a failing second line",
       {testing::RequestLine("SELECT nome FROM pooler_item"),
        testing::RequestLine("SELECT * FROM pooler_nada")},
       false,
       true},
      {"a parameter the statement does not declare",
       {testing::RequestLine("SELECT nome FROM pooler_item WHERE id = :id", &undeclared)},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PoolerRequest request("OpenDatasets");
    request.Text("LinesDataset", testing::RequestLines(c.lines));
    if (c.binary) request.Binary();
    PoolerReply r = Call(request);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.Error(), c.failed);
    std::string value;
    if (c.binary) {
      formats::TJSONParam* result = r.Param("Result");
      ASSERT_NE(result, nullptr);
      MemoryStream bytes;
      result->SaveToStream(bytes);
      value = bytes.Bytes();
      // Checked before the quotes are cut off: with fewer than two bytes the unsigned size() - 2
      // would wrap around to a huge length.
      ASSERT_GE(value.size(), 2u);
      value = value.substr(1, value.size() - 2);  // the stored text, in its quotes
    } else {
      value = StringValueText(r.Text("Result"));
    }
    formats::TDWJSONArray results(value);
    if (c.failed) {
      ASSERT_EQ(results.ElementCount(), 1u);
      EXPECT_EQ(results.Element(0).AsObject().Get("STATUS").AsText(), "NOK");
      // The member's name is spelled MENSSAGE on the wire and has to be matched that way. It
      // carries the same words as MessageError, already decoded.
      EXPECT_EQ(results.Element(0).AsObject().Get("MENSSAGE").AsText(), r.Message());
      continue;
    }
    ASSERT_EQ(results.ElementCount(), 2u);
    // A text line's result is itself a dataset's JSON text. A binary line's result is instead an
    // object whose "BinaryRequest" member holds the stream in base64.
    auto rows = DatasetRows(results.Element(0).AsText());
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"caderno"}}));
    MemoryStream bytes(
        formats::Base64Decode(results.Element(1).AsObject().Get("BinaryRequest").AsText()));
    // In the table above, the case with a binary request is also the one whose second line asks
    // for the compatible stream. The other successful case gets the memory table's own stream.
    if (c.binary) {
      formats::TDWParamsHeader header;
      bytes.ReadExact(&header, sizeof header);
      EXPECT_EQ(header.RecordCount, 2u);
    } else {
      db::TMemTable table;
      table.LoadFromBinary(bytes);
      EXPECT_EQ(table.RecordCount(), 2u);
    }
  }
  // The loop only compares the two copies of the message with each other. This call checks its
  // content: it must name the parameter that was not declared, in capitals.
  PoolerReply undeclaredName = Call(
      PoolerRequest("OpenDatasets")
          .Text("LinesDataset", testing::RequestLines({testing::RequestLine(
                                    "SELECT 1 FROM pooler_item WHERE id = :id", &undeclared)})));
  EXPECT_NE(undeclaredName.Message().find("CODIGO"), std::string::npos) << undeclaredName.Message();
}

// The texts fail at different depths: the list cannot be parsed, an entry is not an object, or the
// database rejects the statement. Entries are counted from zero in the message. An object without
// SQL still reaches the database, which answers that the query is empty.
TEST_F(Pooler, RequestLinesThatCannotBeRead) {
  struct Case {
    const char* lines;
    const char* message;
  } cases[] = {
      {"no list", "no list"},
      {"[1, 2]", "Invalid request line 0"},
      {"[{}]", "Query was empty"},
      {"[{\"SQL\":\"@@@@\"}]", "SQL syntax"},
      {"[{\"SQL\":\"U0VMRUNUIDE=\", \"PARAMS\":\"e30=\"}]", "Invalid DWParam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    PoolerReply r = Call(PoolerRequest("OpenDatasets").Text("LinesDataset", c.lines));
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_TRUE(r.Error());
    EXPECT_NE(r.Message().find(c.message), std::string::npos) << r.Message();
    // The message goes into the status object unescaped, as it is.
    EXPECT_EQ(StringValueText(r.Text("Result")),
              "[{\"STATUS\":\"NOK\",\"MENSSAGE\":\"" + r.Message() + "\"}]");
  }
}

// The cases depend on their order. The seed rows hold ids 1 and 2, so the successful inserts
// receive 3, 4, 5 and 6 in turn; adding or moving one shifts the expected keys. A failed insert
// answers -1 together with Error true.
TEST_F(Pooler, InsertMySQLReturnIDAnswersTheGeneratedKey) {
  formats::TDWParams params;
  testing::AddText(params, "nome", "borracha");
  // The comma in the name is dropped before binding, so this value reaches :qtd and the rows read
  // back end in 4.
  testing::AddInteger(params, "q,td", 4);
  formats::TDWParams shifted;
  // This list has an entry the statement does not use in front of the one it needs. With one
  // parameter in the statement, the walk ends after "outro" and never reaches "nome".
  testing::AddText(shifted, "outro", "x");
  testing::AddText(shifted, "nome", "tesoura");
  struct Case {
    const char* command;
    const char* sql;
    formats::TDWParams* params;
    const char* result;
    bool error;
  } cases[] = {
      {"InsertMySQLReturnID", "INSERT INTO pooler_item (nome) VALUES ('régua')", nullptr, "3",
       false},
      {"InsertMySQLReturnID_PARAMS", "INSERT INTO pooler_item (nome, qtd) VALUES (:nome, :qtd)",
       &params, "4", false},
      {"InsertMySQLReturnID", "INSERT INTO pooler_item (nome, qtd) VALUES (:nome, :qtd)", &params,
       "5", false},
      // The walk over the parameters stops where their count reaches the statement's: the
      // second parameter is not bound, and the row gets no name.
      {"InsertMySQLReturnID", "INSERT INTO pooler_item (nome) VALUES (:nome)", &shifted, "6",
       false},
      {"InsertMySQLReturnID", "INSERT INTO pooler_nada (nome) VALUES ('x')", nullptr, "-1", true},
      {"InsertMySQLReturnID", "INSERT INTO pooler_item (id, nome) VALUES (1, 'repetido')", nullptr,
       "-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.sql);
    PoolerRequest request(c.command);
    request.Text("SQL", c.sql);
    if (c.params) request.Params(*c.params);
    PoolerReply r = Call(request);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.Error(), c.error) << r.Message();
    EXPECT_EQ(r.Text("Result"), c.result);
  }
  // CONCAT gives null as soon as one argument is null. Row 6, which got no name, therefore reads
  // "<null>", while IFNULL lets row 3 show its name despite having no quantity.
  EXPECT_EQ(Column("SELECT CONCAT(id, nome, IFNULL(qtd, '')) FROM pooler_item WHERE id > 2"),
            (std::vector<std::string>{"3régua", "4borracha4", "5borracha4", "<null>"}));
}

// A table whose key passed 2^31: the key comes back whole and the row stays (a 32-bit read
// of the key failed the command and rolled the insert back). Keys within 32 bits answer as
// before (the case above).
TEST_F(Pooler, InsertMySQLReturnIDAnswersKeysPastThirtyTwoBits) {
  // The table starts at 3000000000, which is above 2147483647, the largest signed 32-bit number.
  // It is created here rather than in SetUp because this test alone uses it.
  Exec("DROP TABLE IF EXISTS pooler_grande");
  Exec(
      "CREATE TABLE pooler_grande (id BIGINT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(20)) "
      "ENGINE=InnoDB AUTO_INCREMENT=3000000000");
  formats::TDWParams params;
  testing::AddText(params, "nome", "lixa");
  struct Case {
    const char* before;  // run first, when not null
    const char* command;
    const char* sql;
    formats::TDWParams* params;
    const char* result;
  } cases[] = {
      {nullptr, "InsertMySQLReturnID", "INSERT INTO pooler_grande (nome) VALUES ('prego')", nullptr,
       "3000000000"},
      {nullptr, "InsertMySQLReturnID_PARAMS", "INSERT INTO pooler_grande (nome) VALUES (:nome)",
       &params, "3000000001"},
      // The largest key a signed 64-bit column can generate.
      {"ALTER TABLE pooler_grande AUTO_INCREMENT=9223372036854775807", "InsertMySQLReturnID",
       "INSERT INTO pooler_grande (nome) VALUES ('fim')", nullptr, "9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.sql);
    // Moves the counter to 2^63 - 1 for the last case. That case has to remain last, since no key
    // is left for an insert after it.
    if (c.before) Exec(c.before);
    PoolerRequest request(c.command);
    request.Text("SQL", c.sql);
    if (c.params) request.Params(*c.params);
    PoolerReply r = Call(request);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_FALSE(r.Error()) << r.Message();
    EXPECT_EQ(r.Text("Result"), c.result);
  }
  // Reading the rows back shows that the inserts were committed and not just that a key was
  // answered.
  EXPECT_EQ(
      Column("SELECT CONCAT(id, nome) FROM pooler_grande ORDER BY id"),
      (std::vector<std::string>{"3000000000prego", "3000000001lixa", "9223372036854775807fim"}));
}

// A client may send its own connection definitions, but they are followed only for MySQL and only
// for a listed server, where host and port must both match. An empty setting stands for the shop's
// own database server, while a setting that is given replaces that default instead of adding to
// it.
TEST_F(Pooler, ConnectionDefinitionsOnlyForAllowedServers) {
  const std::string port = std::getenv("VELMORA_TEST_DB_PORT");
  struct Case {
    const char* label;
    std::string allowed;  // the setting; empty: the shop database server
    std::function<void(pipeline::TConnectionDefs&)> change;
    const char* database;  // the database the statement ran on, or the refusal's words
    bool refused;
  } cases[] = {
      {"the shop server, another database", "", [](auto&) {}, kOtherDatabase, false},
      {"the shop server named by the setting", "127.0.0.1:" + port, [](auto&) {}, kOtherDatabase,
       false},
      {"another port", "", [](auto& d) { d.dbPort = 1; }, "is not an allowed server", true},
      {"another host", "", [](auto& d) { d.hostName = "127.0.0.2"; }, "is not an allowed server",
       true},
      {"a setting without the shop server", "127.0.0.1:1, localhost", [](auto&) {},
       "is not an allowed server", true},
      {"not MySQL", "", [](auto& d) { d.databaseType = pipeline::TDWDatabaseType::dbtFirebird; },
       "MySQL databases only", true},
      {"no type", "", [](auto& d) { d.databaseType = pipeline::TDWDatabaseType::dbtUndefined; },
       "MySQL databases only", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pooler::ProcessPoolerSettings().allowedServers = pooler::ParseDatabaseServers(c.allowed);
    pipeline::TConnectionDefs definitions = Definitions(kOtherDatabase);
    c.change(definitions);
    // DATABASE() tells which connection really ran the statement. Had the definitions been
    // ignored, the answer would be the shop database and not the other one.
    PoolerReply r = Call(Select("SELECT DATABASE()").ConnectionDefs(definitions));
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.Error(), c.refused);
    if (c.refused) {
      EXPECT_NE(r.Message().find(c.database), std::string::npos) << r.Message();
      EXPECT_EQ(r.result, kNok);
    } else {
      EXPECT_EQ(DatasetRows(r.Text("Result")),
                (std::vector<std::vector<std::string>>{{c.database}}));
    }
  }
}

// The pooler's commands log in as the pooler's own user when one is set; a client's
// connection definitions name their own login and are still checked against the allowed
// servers; server code calling the pooler directly keeps the data module's login.
TEST_F(Pooler, ThePoolersOwnLogin) {
  // A test ended early by an ASSERT leaves this user behind, and CREATE USER would then fail; IF
  // EXISTS covers both situations.
  Exec("DROP USER IF EXISTS 'velmora_pt'@'127.0.0.1'");
  Exec("CREATE USER 'velmora_pt'@'127.0.0.1' IDENTIFIED BY 'pt-senha'");
  Exec("GRANT SELECT ON beleza.* TO 'velmora_pt'@'127.0.0.1'");
  pipeline::TConnectionDefs asRoot = Definitions("beleza");
  pipeline::TConnectionDefs refused = Definitions("beleza");
  refused.dbPort = 1;
  struct Case {
    const char* label;
    const char* user;
    const char* password;
    // Null when the request sends no definitions, so that the pooler's own login, or the shop's,
    // decides.
    const pipeline::TConnectionDefs* definitions;
    const char* outcome;  // the user the statement ran as, or the refusal's words
    bool error;
  } cases[] = {
      {"no login of its own", "", "", nullptr, "root@127.0.0.1", false},
      {"its own login", "velmora_pt", "pt-senha", nullptr, "velmora_pt@127.0.0.1", false},
      {"a wrong password", "velmora_pt", "errada", nullptr, "Access denied for user 'velmora_pt'",
       true},
      {"definitions with a login", "velmora_pt", "pt-senha", &asRoot, "root@127.0.0.1", false},
      {"definitions of a server not allowed", "velmora_pt", "pt-senha", &refused,
       "is not an allowed server", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pooler::ProcessPoolerSettings().user = c.user;
    pooler::ProcessPoolerSettings().password = c.password;
    PoolerRequest request = Select("SELECT CURRENT_USER()");
    if (c.definitions) request.ConnectionDefs(*c.definitions);
    PoolerReply r = Call(request);
    ASSERT_EQ(r.raw.status, 200);
    // An ASSERT, because the lines below read the reply as a refusal or as a dataset depending on
    // this value.
    ASSERT_EQ(r.Error(), c.error) << r.Message();
    if (c.error) {
      EXPECT_NE(r.Message().find(c.outcome), std::string::npos) << r.Message();
      // The password must not appear in an error sent to the client. The check makes sense only
      // for cases with a password: searching for an empty text finds it at position 0, and the one
      // case with an empty password is not expected to fail.
      EXPECT_EQ(r.Message().find(c.password), std::string::npos) << r.Message();
    } else {
      EXPECT_EQ(DatasetRows(r.Text("Result")),
                (std::vector<std::vector<std::string>>{{c.outcome}}));
    }
  }
  // The settings still hold the pooler's own user from the last case. The root login found below
  // thus shows that a direct call does not take that setting into account.
  orders::TDM dm;
  dm.DBConn.Open();  // as server code might: the direct operation finds it open
  bool error = false;
  std::string message;
  std::unique_ptr<MemoryStream> rows;
  int64_t count = 0;
  std::string text = dm.DWPDB.ExecuteCommand("SELECT CURRENT_USER()", error, message, rows, count);
  EXPECT_FALSE(error) << message;
  EXPECT_EQ(DatasetRows(text), (std::vector<std::vector<std::string>>{{"root@127.0.0.1"}}));
  Exec("DROP USER 'velmora_pt'@'127.0.0.1'");
}

// A statement beyond the limit is stopped by the database and answers the command's error
// (SLEEP(5) would answer 0 after 5 s without it); the session shows the limit, or the
// server's own without one.
TEST_F(Pooler, ThePoolersStatementLimit) {
  // The limit is given in seconds. The sleep of five seconds leaves a wide margin, so a slow
  // machine does not turn the failure into a success.
  pooler::ProcessPoolerSettings().statementTimeout = 1;
  PoolerReply slow = Call(Select("SELECT SLEEP(5)"));
  ASSERT_EQ(slow.raw.status, 200);
  EXPECT_TRUE(slow.Error());
  EXPECT_EQ(slow.result, kNok);
  EXPECT_NE(slow.Message().find("max_statement_time exceeded"), std::string::npos)
      << slow.Message();
  // The limit of 7 is followed by 0 on purpose: the second request must show the server's own
  // value and not one left over from the first.
  for (const auto& [limit, session] : {std::pair{7, "7"}, std::pair{0, "0"}}) {
    SCOPED_TRACE(limit);
    pooler::ProcessPoolerSettings().statementTimeout = limit;
    // The server keeps this limit as a fractional number of seconds; the cast makes it read as a
    // plain "7".
    PoolerReply r = Call(Select("SELECT CAST(@@SESSION.max_statement_time AS INT)"));
    ASSERT_FALSE(r.Error()) << r.Message();
    EXPECT_EQ(DatasetRows(r.Text("Result")), (std::vector<std::vector<std::string>>{{session}}));
  }
}

// The pooler's link goes back to the pool it shares with the events (same user): the next
// connection that takes it, as an event's does, finds the server's limit, not the pooler's.
TEST_F(Pooler, ALinkGivenBackKeepsNoStatementLimit) {
  pooler::ProcessPoolerSettings().statementTimeout = 7;
  // The connection's id is read along with the limit, so that the second half can prove it got
  // this same link.
  PoolerReply r = Call(Select("SELECT CONNECTION_ID(), CAST(@@SESSION.max_statement_time AS INT)"));
  ASSERT_FALSE(r.Error()) << r.Message();
  auto rows = DatasetRows(r.Text("Result"));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][1], "7");
  // The pool shares links between connections with equal parameters, so this one is given the same
  // settings and the same pool as the service. It is opened after the reply has arrived, when the
  // pooler's link is back in the pool.
  db::TDBConnection event;
  event.Params = orders::ConnectionParams(orders::DatabaseSettings());
  event.Pool = &orders::ConnectionPool();
  db::TDBQuery q(&event);
  q.SetSQL("SELECT CONNECTION_ID(), CAST(@@SESSION.max_statement_time AS INT)");
  q.Open();
  // Without this check the next one would prove little: a newly opened link would show the
  // server's limit in any case.
  EXPECT_EQ(q.FieldValue(0).ToString(), rows[0][0]);  // the pooler's own link
  EXPECT_EQ(q.FieldValue(1).ToString(), "0");
}

// Names come one to a line, and the last one also ends in a line break. A database name in front
// of the table is accepted. Asking for the key fields of a table that does not exist gives an
// empty list and no error.
TEST_F(Pooler, MetadataLists) {
  struct Case {
    PoolerRequest request;
    std::string names;
    bool whole;  // the whole list, or a part of it (the database holds other tables)
  } cases[] = {
      {PoolerRequest("GetTableNames"), "pooler_item\r\npooler_par\r\n", false},
      {std::move(PoolerRequest("GetFieldNames").Text("TableName", "pooler_item")),
       "id\r\nnome\r\nqtd\r\npreco\r\ncodigo\r\ndados\r\n", true},
      {std::move(PoolerRequest("getkeyfieldnames").Text("TableName", "pooler_par")),
       "loja\r\nitem\r\n", true},
      {std::move(PoolerRequest("GetFieldNames").Text("TableName", "beleza.pooler_item")),
       "id\r\nnome\r\nqtd\r\npreco\r\ncodigo\r\ndados\r\n", true},
      {std::move(PoolerRequest("GetKeyFieldNames").Text("TableName", "beleza.pooler_par")),
       "loja\r\nitem\r\n", true},
      {std::move(PoolerRequest("GetKeyFieldNames").Text("TableName", "pooler_nada")), "", true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.request.Command());
    PoolerReply r = Call(c.request);
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_FALSE(r.Error()) << r.Message();
    if (c.whole) {
      EXPECT_EQ(r.Text("Result"), c.names);
    } else {
      // The expected text spans both names, so they must stand next to each other in the list. A
      // new test table whose name sorts between pooler_item and pooler_par would break this.
      EXPECT_NE(r.Text("Result").find(c.names), std::string::npos) << r.Text("Result");
    }
  }
}

// The two failures leave different traces in Result. Refused definitions stop the command before
// the driver runs, so the text that was sent stays; a login the database rejects happens inside
// the driver, and the list is written back empty.
TEST_F(Pooler, ANameListIsWrittenOnlyWhenTheDriverRan) {
  pipeline::TConnectionDefs wrongPassword = Definitions("beleza");
  wrongPassword.password = "errada";
  pipeline::TConnectionDefs refused = Definitions("beleza");
  refused.dbPort = 1;
  struct Case {
    const char* label;
    pipeline::TConnectionDefs definitions;
    const char* result;
  } cases[] = {{"the database refuses the connection", wrongPassword, ""},
               {"the definitions are refused", refused, "antes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PoolerReply r =
        Call(PoolerRequest("GetTableNames").Text("Result", "antes").ConnectionDefs(c.definitions));
    EXPECT_TRUE(r.Error());
    EXPECT_EQ(r.Text("Result"), c.result);
  }
}

// The command is known and finds its pooler, but the driver refuses it. The refusal is an ordinary
// command error with status 200, and Result keeps what was sent.
TEST_F(Pooler, TheTableFormOfTheMassiveCacheIsRefused) {
  struct Case {
    const char* command;
    const char* input;
    const char* message;
  } cases[] = {
      {"ApplyUpdates_MassiveCacheTB", "MassiveCache",
       "ApplyUpdates_MassiveCacheTB is not implemented by this driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    PoolerReply r = Call(PoolerRequest(c.command).Text(c.input, "[]").Text("Result", "antes"));
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.result, kNok);
    EXPECT_TRUE(r.Error());
    EXPECT_NE(r.Message().find(c.message), std::string::npos) << r.Message();
    EXPECT_EQ(r.Text("Result"), "antes");
  }
}

// The two gaps behave differently. Without a driver the command does nothing and answers OK, with
// Result untouched. With a driver that has no connection it fails, and Result is emptied as for
// other failed statements.
TEST_F(Pooler, APoolerWithoutDriverOrConnection) {
  struct Case {
    const char* label;
    std::function<void(orders::TDM&)> adjust;
    bool error;
  } cases[] = {
      {"no driver", [](orders::TDM& dm) { dm.DWPDB.RESTDriver = nullptr; }, false},
      {"no connection", [](orders::TDM& dm) { dm.DWDRV.Connection = nullptr; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Set before the request, since the factory applies it while building the data module. SetUp
    // and TearDown clear it again.
    gAdjust = c.adjust;
    PoolerReply r = Call(Select("SELECT 1").Text("Result", "antes"));
    ASSERT_EQ(r.raw.status, 200);
    EXPECT_EQ(r.Error(), c.error);
    EXPECT_EQ(r.result, c.error ? kNok : kOk);
    if (c.error) {
      EXPECT_EQ(r.Message(), "CustomConnection undefined on server driver selected");
      EXPECT_EQ(r.Text("Result"), "");
    } else {
      EXPECT_EQ(r.Text("Result"), "antes");
      EXPECT_EQ(r.Text("MessageError"), "");
    }
  }
}

TEST(PoolerSettings, DatabaseServers) {
  struct Case {
    const char* entry;
    const char* server;
    const char* same;
    bool equal;
  } cases[] = {{"db.loja:3307", "db.loja:3307", "DB.Loja:3307", true},
               {"db.loja", "db.loja:3306", "db.loja:3306", true},
               {"db.loja", "db.loja:3306", "db.loja:3307", false},
               {"", "localhost:3306", "localhost", true},
               {"127.0.0.1", "127.0.0.1:3306", "localhost", false},
               {"[::1]:3310", "[::1]:3310", "[::1]:3310", true},
               {"::1", "[::1]:3306", "[::1]:3306", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    pooler::DatabaseServer server = pooler::ParseDatabaseServer(c.entry);
    EXPECT_EQ(server.ToString(), c.server);
    EXPECT_EQ(server.SameAs(pooler::ParseDatabaseServer(c.same)), c.equal);
  }
  // Commas and semicolons both separate entries, blanks around them are ignored and empty entries
  // are skipped, which leaves a:1, b and c.
  EXPECT_EQ(pooler::ParseDatabaseServers(" a:1, b;c ,,").size(), 3u);
  // A port must be a number from 1 to 65535, so 0 and 65536 mark the two ends that are refused.
  for (const char* bad : {"db:porta", "db:0", "db:65536", "[::1"}) {
    EXPECT_THROW(pooler::ParseDatabaseServer(bad), Error) << bad;
  }
}

// Server code calling the pooler directly.
TEST_F(Pooler, TheConnectionIsLeftAsItWasAndClosedAfterAFailure) {
  // After a success the connection is left as the caller had it. After a failure it is closed even
  // if the caller had opened it, so server code has to expect to open it again.
  struct Case {
    bool openBefore;
    const char* sql;
    bool openAfter;
  } cases[] = {{false, "SELECT 1", false},
               {true, "SELECT 1", true},
               {true, "SELECT * FROM pooler_nada", false},
               {false, "SELECT * FROM pooler_nada", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + (c.openBefore ? " open" : " closed"));
    orders::TDM dm;
    if (c.openBefore) dm.DBConn.Open();
    bool error = false;
    std::string message;
    std::unique_ptr<MemoryStream> rows;
    int64_t count = 0;
    // The outputs are required by the call but not examined here; the state of the connection is
    // what counts.
    dm.DWPDB.ExecuteCommand(c.sql, error, message, rows, count);
    EXPECT_EQ(dm.DBConn.Connected(), c.openAfter);
  }
}

TEST_F(Pooler, AFailingStatementRollsBackTheOpenTransaction) {
  orders::TDM dm;
  dm.DBConn.Open();
  dm.DBConn.StartTransaction();
  // Left uncommitted on purpose: with the two seed rows, this connection would count three as long
  // as the transaction is open.
  dm.DBConn.ExecSQL("INSERT INTO pooler_item (nome) VALUES ('pendente')");
  std::string seen;
  dm.DWDRV.OnQueryException = [&seen](db::TDBQuery& query, formats::TDWParams*,
                                      const std::string& message) {
    // Counts through the failing query's own connection, which would still see its pending insert.
    // A result of 2 therefore means that the rollback came before the handler was called.
    db::TDBQuery count(query.Connection);
    count.SetSQL("SELECT COUNT(*) FROM pooler_item");
    count.Open();
    seen = count.FieldValue(0).ToString() + " rows; " + message;
  };
  bool error = false;
  std::string message;
  std::unique_ptr<MemoryStream> rows;
  int64_t count = 0;
  dm.DWPDB.ExecuteCommand("SELECT * FROM pooler_nada", error, message, rows, count);
  EXPECT_TRUE(error);
  // The handler receives the same message that the caller gets, and it could still run a query.
  // The connection is closed only after it returns, as the next check shows.
  EXPECT_EQ(seen, "2 rows; " + message);
  EXPECT_FALSE(dm.DBConn.Connected());
  EXPECT_EQ(Column("SELECT COUNT(*) FROM pooler_item"), std::vector<std::string>{"2"});
}

// A direct insert reports the absent driver as an error and returns -1. This differs from
// ExecuteCommandJSON over HTTP, which answers OK without a driver.
TEST_F(Pooler, DirectOperationsWithoutADriver) {
  orders::TDM dm;
  dm.DWPDB.RESTDriver = nullptr;
  bool error = false;
  std::string message;
  EXPECT_EQ(
      dm.DWPDB.InsertMySQLReturnID("INSERT INTO pooler_item (nome) VALUES ('x')", error, message),
      -1);
  EXPECT_TRUE(error);
  EXPECT_EQ(message, "Selected Pooler Does Not Have a Driver Set");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM pooler_item"), std::vector<std::string>{"2"});
}

// Trimming applies to fixed-width columns alone: codigo is CHAR(5), so "B2" arrives padded to five
// characters and loses the padding, while the blanks that CONCAT appended stay. Turning empty
// texts into nulls is independent of trimming, as the four combinations show.
TEST_F(Pooler, StringOptionsOfThePooler) {
  struct Case {
    bool trim;
    bool empty2Null;
    std::vector<std::string> row;  // codigo, an empty text, a text that is not fixed-width
  } cases[] = {{false, false, {"B2   ", "", "caderno  "}},
               {true, false, {"B2", "", "caderno  "}},
               {false, true, {"B2   ", "<null>", "caderno  "}},
               {true, true, {"B2", "<null>", "caderno  "}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.trim) + std::to_string(c.empty2Null));
    orders::TDM dm;
    dm.DWPDB.StrsTrim = c.trim;
    dm.DWPDB.StrsEmpty2Null = c.empty2Null;
    // Fixed-width texts arrive padded only in this mode.
    dm.DWDRV.OnQueryBeforeOpen = [](db::TDBQuery& query, formats::TDWParams*) {
      // The mode belongs to the session, so it must be set on the connection that runs the query
      // and before the query opens. Without it the server would strip the padding itself, and the
      // trimmed and untrimmed cases would look alike.
      query.Connection->ExecSQL("SET SESSION sql_mode = 'PAD_CHAR_TO_FULL_LENGTH'");
    };
    bool error = false;
    std::string message;
    std::unique_ptr<MemoryStream> rows;
    int64_t count = 0;
    std::string json = dm.DWPDB.ExecuteCommand(
        "SELECT codigo, CAST('' AS CHAR(3)), CONCAT(nome, '  ') FROM pooler_item WHERE id = 2",
        error, message, rows, count);
    ASSERT_FALSE(error) << message;
    EXPECT_EQ(DatasetRows(json), std::vector<std::vector<std::string>>{c.row});
  }
}

}  // namespace
}  // namespace velmora

// The order service's data module: its catalogue and its components on the test database.
#include "orders/dm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "orders/db_settings.h"
#include "platform/db/test_db.h"
#include "platform/error.h"

namespace velmora::orders {
namespace {

TEST(DmCatalogue, ThirtyOneEventsInOrder) {
  TDM dm;
  const auto& events = dm.DWSEV.Events.Items();
  ASSERT_EQ(events.size(), 31u);
  EXPECT_EQ(events.front()->EventName, "getClientes");
  EXPECT_EQ(events[19]->EventName, "GetNumPed");
  EXPECT_EQ(events.back()->EventName, "VerificarItens");
  pipeline::TDWEvent* numPed = dm.DWSEV.Events.EventByName("getnumped");
  ASSERT_NE(numPed, nullptr);
  EXPECT_EQ(numPed->JsonMode, formats::TJsonMode::jmEnvelope);
  const auto& params = numPed->DWParams.Items();
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params[1].ParamName, "dtpedido");
  EXPECT_EQ(params[1].ObjectValue, formats::TObjectValue::ovDate);
  EXPECT_EQ(params[3].ObjectDirection, formats::TObjectDirection::odOUT);
  EXPECT_FALSE(dm.DWSEV.Events.EventByName("ImprimirPedido")->DWParams.Items()[0].Encoded);
  EXPECT_EQ(dm.DWSEV.Events.EventByName("getEstados")->JsonMode, formats::TJsonMode::jmPureJSON);
  EXPECT_FALSE(
      dm.DWSEV.Events.EventByName("getEstados")->Routes.Contains(formats::TDWRoute::crAll));
  // Instances do not share their definitions.
  TDM other;
  other.DWSEV.Events.EventByName("Hora")->DWParams.Add("extra", formats::TObjectDirection::odIN,
                                                       formats::TObjectValue::ovString);
  EXPECT_EQ(dm.DWSEV.Events.EventByName("Hora")->DWParams.Count(), 0u);
  EXPECT_EQ(&dm.DWDRV.Connection->Params, &dm.DBConn.Params);
  EXPECT_EQ(dm.DWDRV.CommitRecords, 100);
}

// Data modules whose design-time connection points at the test database.
class DmConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DATABASE();
    settings.host = "127.0.0.1";
    settings.port = std::getenv("VELMORA_TEST_DB_PORT");
    if (const char* pw = std::getenv("VELMORA_DB_PASSWORD")) settings.password = pw;
  }
  void TearDown() override {
    TDM::OnConnectionState() = nullptr;
    settings = saved;
  }
  DbSettings& settings = DatabaseSettings();
  const DbSettings saved = settings;
};

TEST_F(DmConnection, DesignTimeParametersAndConnectionEvents) {
  std::atomic<int> opened{0}, closed{0};
  TDM::OnConnectionState() = [&](bool connected) { ++(connected ? opened : closed); };
  {
    TDM dm;
    EXPECT_EQ(dm.DBConn.Param("Database"), "beleza");
    EXPECT_EQ(dm.DBConn.Param("User_Name"), "root");
    EXPECT_EQ(dm.DBConn.Param("DriverID"), "MySQL");
    dm.DBQuery2.SetSQL("SELECT COUNT(*) AS n FROM pedido WHERE numpedtab = :numpedtab");
    dm.DBQuery2.ParamByName("numpedtab").Value = "7";
    dm.DBQuery2.Open();
    EXPECT_EQ(dm.DBQuery2.FieldByName("n").ToInt64(), 0);
    EXPECT_EQ(opened, 1);
  }
  EXPECT_EQ(closed, 1);  // freeing the instance closes its connection

  settings.password = "wrong";
  TDM refused;
  EXPECT_THROW(refused.DBConn.Open(), velmora::Error);
  EXPECT_EQ(opened, 1);
}

// The window's connection report may fail (its window gone at shutdown); freeing a request's
// data module swallows that instead of ending the process from a destructor.
TEST_F(DmConnection, AThrowingDisconnectReportDoesNotEndTheProcess) {
  int reports = 0;
  TDM::OnConnectionState() = [&reports](bool connected) {
    ++reports;
    if (!connected) throw velmora::Error("the window is gone");
  };
  {
    TDM dm;
    dm.DBConn.Open();
  }
  EXPECT_EQ(reports, 2);
}

// Request data modules share open links: each one still starts on the session a new login
// gives, and a link the server closed is never handed out again.
class DmReuse : public DmConnection {
 protected:
  void SetUp() override {
    DmConnection::SetUp();
    ConnectionPool().Clear();
  }
  void TearDown() override {
    ConnectionPool().Clear();
    DmConnection::TearDown();
  }
  static std::string Scalar(TDM& dm, const std::string& sql) {
    dm.DBQuery2.Close();
    dm.DBQuery2.SetSQL(sql);
    dm.DBQuery2.Open();
    return dm.DBQuery2.FieldValue(0).ToString();
  }
  // Runs one request's statements on a new data module; the link's id on the server.
  static std::string Request(const std::vector<std::string>& statements) {
    TDM dm;
    for (const std::string& sql : statements) dm.DBConn.ExecSQL(sql);
    return Scalar(dm, "SELECT CONNECTION_ID()");
  }
  // A connection of its own, outside the pool.
  static std::string Outside(const std::string& sql) {
    db::TDBConnection c;
    db::testing::Configure(c);
    db::TDBQuery q(&c);
    q.SetSQL(sql);
    q.Open();
    return q.FieldValue(0).ToString();
  }
};

TEST_F(DmReuse, TheNextRequestOnTheSameLinkSeesAFreshSession) {
  struct Case {
    const char* what;
    std::vector<std::string> left;  // what a request leaves behind
    const char* outside;            // true (1) on another connection while the link is idle
    std::vector<std::string> next;  // the next request's statements before its check
    const char* check;              // true (1) in a fresh session
  } cases[] = {
      {"session variable", {"SET @left = 1"}, nullptr, {}, "SELECT @left IS NULL"},
      {"session setting",
       {"SET SESSION sql_mode = 'ANSI_QUOTES'"},
       nullptr,
       {},
       "SELECT @@SESSION.sql_mode = @@GLOBAL.sql_mode"},
      {"temporary table",
       {"CREATE TEMPORARY TABLE left_behind (a INT)"},
       nullptr,
       {"CREATE TEMPORARY TABLE left_behind (a INT)"},
       "SELECT COUNT(*) = 0 FROM left_behind"},
      {"open transaction",
       {"START TRANSACTION", "INSERT INTO pedido (numpedtab) VALUES ('left-behind')"},
       nullptr,
       {"COMMIT"},
       "SELECT COUNT(*) = 0 FROM pedido WHERE numpedtab = 'left-behind'"},
      {"user lock",
       {"DO GET_LOCK('velmora_left', 0)"},
       "SELECT IS_FREE_LOCK('velmora_left')",
       {},
       "SELECT IS_USED_LOCK('velmora_left') IS NULL"},
      {"another database", {"USE mysql"}, nullptr, {}, "SELECT DATABASE() = 'beleza'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string first = Request(c.left);
    if (c.outside) {
      EXPECT_EQ(Outside(c.outside), "1");
    }
    try {
      TDM dm;
      for (const std::string& sql : c.next) dm.DBConn.ExecSQL(sql);
      EXPECT_EQ(Scalar(dm, c.check), "1");
      EXPECT_EQ(Scalar(dm, "SELECT CONNECTION_ID()"), first);  // the same link served both
    } catch (const velmora::Error& e) {
      ADD_FAILURE() << e.what();
    }
  }
  db::TDBConnection cleanup;
  db::testing::Configure(cleanup);
  cleanup.ExecSQL("DELETE FROM pedido WHERE numpedtab = 'left-behind'");
}

// A link's statements are dropped by its reset: a connection that closes and takes the
// link again prepares its statements anew.
TEST_F(DmReuse, AStatementIsPreparedAnewAfterTheLinkWasReset) {
  TDM dm;
  std::string first;
  for (int open = 0; open < 3; ++open) {
    for (int run = 0; run < 2; ++run) {  // the second run takes the kept statement
      dm.DBQuery2.Close();
      dm.DBQuery2.SetSQL("SELECT :n + 1");
      dm.DBQuery2.ParamByName("n").Value = open * 10 + run;
      ASSERT_NO_THROW(dm.DBQuery2.Open());
      EXPECT_EQ(dm.DBQuery2.FieldValue(0).ToString(), std::to_string(open * 10 + run + 1));
    }
    std::string id = Scalar(dm, "SELECT CONNECTION_ID()");
    if (open == 0) first = id;
    EXPECT_EQ(id, first);  // the same link each time
    dm.DBQuery2.Close();
    dm.DBConn.Close();
  }
}

TEST_F(DmReuse, AKilledLinkIsNotHandedOutAgain) {
  struct Case {
    const char* what;
    bool whileInUse;  // killed during its request, else while kept
  } cases[] = {{"killed while kept", false}, {"killed during a request", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db::TDBConnection killer;
    db::testing::Configure(killer);
    std::string killed;
    {
      TDM dm;
      killed = Scalar(dm, "SELECT CONNECTION_ID()");
      if (c.whileInUse) {
        killer.ExecSQL("KILL " + killed);
        EXPECT_THROW(Scalar(dm, "SELECT 1"), velmora::Error);
      }
    }
    if (!c.whileInUse) {
      EXPECT_EQ(ConnectionPool().IdleCount(), 1u);
      killer.ExecSQL("KILL " + killed);
    } else {
      EXPECT_EQ(ConnectionPool().IdleCount(), 0u);  // its reset failed: closed
    }
    // Watchdog only: the server lists the killed thread until it has closed the link.
    db::TDBQuery gone(&killer);
    gone.SetSQL("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + killed);
    for (int i = 0; i < 1000; ++i) {
      gone.Close();
      gone.Open();
      if (gone.FieldValue(0).ToString() == "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string next;
    ASSERT_NO_THROW(next = Request({"SELECT 1"}));
    EXPECT_NE(next, killed);
  }
}

TEST_F(DmReuse, SizeZeroLogsInForEveryRequest) {
  settings.poolSize = 0;
  std::string first = Request({});
  EXPECT_NE(Request({}), first);
  EXPECT_EQ(ConnectionPool().IdleCount(), 0u);
  settings.poolSize = 16;
  std::string kept = Request({});
  EXPECT_EQ(Request({}), kept);
}

TEST_F(DmReuse, OnlyTheSameParametersShareALink) {
  std::string first = Request({});
  settings.database = "mysql";
  {
    TDM dm;
    EXPECT_NE(Scalar(dm, "SELECT CONNECTION_ID()"), first);
    EXPECT_EQ(Scalar(dm, "SELECT DATABASE()"), "mysql");
  }
  settings.database = saved.database;
  EXPECT_EQ(Request({}), first);
}

TEST_F(DmReuse, EveryDataModuleReportsItsConnection) {
  std::atomic<int> opened{0}, closed{0};
  TDM::OnConnectionState() = [&](bool connected) { ++(connected ? opened : closed); };
  std::string first = Request({});
  EXPECT_EQ(Request({}), first);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(closed, 2);
}

}  // namespace
}  // namespace velmora::orders

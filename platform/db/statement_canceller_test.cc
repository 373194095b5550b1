// CancelRunningCalls against the real MariaDB server: a statement waiting on a table that
// another session locked is ended by KILL QUERY over the same login, or, when that login
// can no longer connect, by its socket being shut.
#include "platform/db/statement_canceller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

struct Case {
  const char* name;
  bool loginChanged;  // the waiting session's password changed: no new login can KILL
  unsigned code;      // the waiting statement's error
};

// Faults caught: no KILL sent (the statement waits for the lock: no error within the
// watchdog), no socket fallback when the login fails (the same), a call not listed while
// it waits (nothing to cancel).
TEST(StatementCanceller, AStatementWaitingOnALockFailsWithTheServersOrTheLinksError) {
  VELMORA_REQUIRE_DATABASE();
  const Case cases[] = {{"KILL QUERY", false, 1317},   // ER_QUERY_INTERRUPTED
                        {"socket shut", true, 2013}};  // CR_SERVER_LOST
  TDBConnection admin;
  testing::Configure(admin);
  admin.ExecSQL("CREATE TABLE IF NOT EXISTS cancelamento (a INT)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    admin.ExecSQL("DROP USER IF EXISTS 'velmora_cancel'@'%'");
    admin.ExecSQL("CREATE USER 'velmora_cancel'@'%' IDENTIFIED BY 'pw-cancel'");
    admin.ExecSQL("GRANT SELECT ON cancelamento TO 'velmora_cancel'@'%'");
    TDBConnection waiting;
    testing::Configure(waiting);
    waiting.SetParam("User_Name", "velmora_cancel");
    waiting.SetParam("Password", "pw-cancel");
    waiting.Open();
    if (c.loginChanged) admin.ExecSQL("ALTER USER 'velmora_cancel'@'%' IDENTIFIED BY 'other'");

    TDBConnection holder;
    testing::Configure(holder);
    holder.ExecSQL("LOCK TABLES cancelamento WRITE");
    auto statement = std::async(std::launch::async, [&waiting]() -> unsigned {
      try {
        waiting.ExecSQL("SELECT COUNT(*) FROM cancelamento");
        return 0;
      } catch (const DatabaseError& e) {
        return e.Code();
      }
    });
    // Waiting on the lock, as the server sees it.
    for (int i = 0;; ++i) {
      TDBQuery q(&admin);
      q.SetSQL(
          "SELECT COUNT(*) FROM information_schema.processlist "
          "WHERE user='velmora_cancel' AND state LIKE '%metadata lock%'");
      q.Open();
      if (q.FieldValue(0).ToString() == "1") break;
      ASSERT_LT(i, 1500) << "the statement never waited on the lock";
      ASSERT_NE(statement.wait_for(0s), std::future_status::ready) << statement.get();
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(CancelRunningCalls(), 1);
    const bool ended = statement.wait_for(30s) == std::future_status::ready;
    holder.ExecSQL("UNLOCK TABLES");  // also lets a statement that was not cancelled end
    ASSERT_TRUE(ended);
    EXPECT_EQ(statement.get(), c.code);
  }
  admin.ExecSQL("DROP USER IF EXISTS 'velmora_cancel'@'%'");
  admin.ExecSQL("DROP TABLE cancelamento");
}

}  // namespace
}  // namespace velmora::db

// Work that stores all of its writes or none: a conflict runs it again, any other failure
// ends it, and neither leaves behind a write of an attempt that failed (after a lock wait
// time-out the server rolls back only the statement; the rest is ours to roll back).
#include "platform/db/transaction.h"

#include <gtest/gtest.h>
#include <mysqld_error.h>

#include <functional>
#include <string>

#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"
#include "platform/error.h"

namespace velmora::db {
namespace {

class Transaction : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DATABASE();
    testing::Configure(c_);
    c_.ExecSQL("CREATE TABLE IF NOT EXISTS velmora_transacao (n INT) ENGINE=InnoDB");
    c_.ExecSQL("TRUNCATE TABLE velmora_transacao");
  }
  void TearDown() override {
    if (testing::HaveTestDatabase()) c_.ExecSQL("DROP TABLE IF EXISTS velmora_transacao");
  }
  // What the table holds, seen from another connection: only what was committed.
  static std::string Stored() {
    TDBConnection other;
    testing::Configure(other);
    TDBQuery q(&other);
    q.SetSQL("select IFNULL(GROUP_CONCAT(n ORDER BY n),'') from velmora_transacao");
    q.Open();
    return q.FieldValue(0).ToString();
  }
  void Write(int n) {
    c_.ExecSQL("insert into velmora_transacao values (" + std::to_string(n) + ")");
  }

  TDBConnection c_;
};

TEST_F(Transaction, AConflictRunsTheWorkAgainWithoutTheFailedAttemptsWrites) {
  for (unsigned code : {ER_LOCK_DEADLOCK, ER_LOCK_WAIT_TIMEOUT, ER_CHECKREAD}) {
    SCOPED_TRACE(code);
    c_.ExecSQL("TRUNCATE TABLE velmora_transacao");
    int attempts = 0;
    RunTransaction(c_, [&] {
      Write(++attempts);
      if (attempts == 1) throw DatabaseError("conflict", code);
    });
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(Stored(), "2");
  }
}

TEST_F(Transaction, OtherFailuresAndALastConflictEndTheWorkAndStoreNothing) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    int attempts;
  } cases[] = {
      {"a refusal", [] { throw DatabaseError("refused", ER_DUP_ENTRY); }, 1},
      {"an error of ours", [] { throw Error("no such product"); }, 1},
      {"conflicts every time", [] { throw DatabaseError("conflict", ER_LOCK_DEADLOCK); },
       kTransactionAttempts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int attempts = 0;
    EXPECT_THROW(RunTransaction(c_,
                                [&] {
                                  Write(++attempts);
                                  c.fail();
                                }),
                 Error);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(Stored(), "");
    EXPECT_FALSE(c_.InTransaction());
  }
}

}  // namespace
}  // namespace velmora::db

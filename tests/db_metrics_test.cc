// The database metrics on the real test database: pool links idle and in use, logins,
// links reset and dropped, and errors by kind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/connection_pool.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"
#include "platform/error.h"
#include "platform/metrics/service_metrics.h"

namespace velmora::db {
namespace {

struct Reading {
  int64_t idle, inUse;
  uint64_t logins, reset, dropped, connectErrors, statementErrors, lostErrors;
  bool operator==(const Reading&) const = default;
};

uint64_t ErrorCount(const char* kind) {
  // Read through the scrape, the way an operator sees them.
  const std::string text = metrics::MetricsText();
  const std::string head = std::string("velmora_db_errors_total{kind=\"") + kind + "\"} ";
  size_t at = text.find(head);
  return at == std::string::npos ? ~uint64_t{0} : std::stoull(text.substr(at + head.size()));
}

Reading Read() {
  return {metrics::DbLinksIdle().Value(),    metrics::DbLinksInUse().Value(),
          metrics::DbLogins().Value(),       metrics::DbLinksReset().Value(),
          metrics::DbLinksDropped().Value(), ErrorCount("connect"),
          ErrorCount("statement"),           ErrorCount("lost")};
}

Reading Minus(const Reading& a, const Reading& b) {
  return {a.idle - b.idle,
          a.inUse - b.inUse,
          a.logins - b.logins,
          a.reset - b.reset,
          a.dropped - b.dropped,
          a.connectErrors - b.connectErrors,
          a.statementErrors - b.statementErrors,
          a.lostErrors - b.lostErrors};
}

std::string Show(const Reading& r) {
  return "idle " + std::to_string(r.idle) + " inUse " + std::to_string(r.inUse) + " logins " +
         std::to_string(r.logins) + " reset " + std::to_string(r.reset) + " dropped " +
         std::to_string(r.dropped) + " connect " + std::to_string(r.connectErrors) + " statement " +
         std::to_string(r.statementErrors) + " lost " + std::to_string(r.lostErrors);
}

std::string ConnectionId(TDBConnection& c) {
  TDBQuery id(&c);
  id.SetSQL("SELECT CONNECTION_ID() AS id");
  id.Open();
  return id.FieldByName("id").ToString();
}

// Catches: a link taken from the pool or logged in anew left out of in-use (or never
// given back to it); a kept link not counted idle, or counted idle twice; a reset, an
// eviction past the capacity or a kept link the server closed not counted; an error
// counted under the wrong kind (a lost link as a statement error, a failed login as none).
TEST(DbMetrics, PoolLinksAndErrorsByKind) {
  VELMORA_REQUIRE_DATABASE();
  TConnectionPool pool(2);
  std::vector<std::unique_ptr<TDBConnection>> links;
  auto link = [&](size_t i) -> TDBConnection& {
    while (links.size() <= i) {
      links.push_back(std::make_unique<TDBConnection>());
      testing::Configure(*links.back());
      links.back()->Pool = &pool;
    }
    return *links[i];
  };
  TDBConnection admin;
  testing::Configure(admin);
  admin.Open();

  struct Step {
    std::string what;
    std::function<void()> run;
    Reading delta;  // idle, inUse, logins, reset, dropped, connect, statement, lost
  } steps[] = {
      {"three logins",
       [&] {
         for (size_t i = 0; i < 3; ++i) link(i).Open();
       },
       {0, 3, 3, 0, 0, 0, 0, 0}},
      {"three back to a pool of two: one evicted",
       [&] {
         for (size_t i = 0; i < 3; ++i) link(i).Close();
       },
       {2, -3, 0, 3, 1, 0, 0, 0}},
      {"one taken from the pool", [&] { link(0).Open(); }, {-1, 1, 0, 0, 0, 0, 0, 0}},
      {"a kept link the server closed is dropped, then a login",
       [&] {
         link(0).Close();  // two kept, A and B (the latest)
         link(1).Open();   // takes B
         const std::string b = ConnectionId(link(1));
         link(1).Close();  // keeps B again
         admin.ExecSQL("KILL " + b);
         link(2).Open();  // drops B, takes A
         const std::string a = ConnectionId(link(2));
         link(2).Close();  // keeps A
         admin.ExecSQL("KILL " + a);
         link(3).Open();  // drops A, logs in
       },
       {-1, 0, 1, 3, 2, 0, 0, 0}},
      {"a statement error",
       [&] { EXPECT_THROW(link(3).ExecSQL("SELEC nothing"), Error); },
       {0, 0, 0, 0, 0, 0, 1, 0}},
      {"a lost link",
       [&] {
         admin.ExecSQL("KILL " + ConnectionId(link(3)));
         EXPECT_THROW(link(3).ExecSQL("SELECT 1"), Error);
       },
       {0, 0, 0, 0, 0, 0, 0, 1}},
      {"a failed login",
       [&] {
         TDBConnection wrong;
         testing::Configure(wrong);
         wrong.SetParam("Password", "not-the-password");
         EXPECT_THROW(wrong.Open(), Error);
       },
       {0, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Step& step : steps) {
    const Reading before = Read();
    step.run();
    const Reading delta = Minus(Read(), before);
    EXPECT_EQ(delta, step.delta) << step.what << ": " << Show(delta);
  }
}

}  // namespace
}  // namespace velmora::db

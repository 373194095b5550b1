#include "platform/db/transaction.h"

#include <chrono>
#include <random>
#include <thread>

#include "platform/blocking.h"
#include "platform/db/db_error.h"

namespace velmora::db {
namespace {

// Both sides of a conflict run again: a random pause that grows with the attempts keeps
// them from meeting again at the same moment.
void PauseBeforeAttempt(int attempt) {
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<int> milliseconds(5, 20 * attempt);
  BlockingScope waiting;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random)));
}

void RollBack(TDBConnection& connection) {
  try {
    connection.Rollback();
  } catch (const std::exception&) {
    // The link is gone: the server rolls back a transaction whose session ends, and the
    // failure that brought us here is the one to report.
  }
}

}  // namespace

void RunTransaction(TDBConnection& connection, const std::function<void()>& work) {
  for (int attempt = 1;; ++attempt) {
    try {
      connection.StartTransaction();
      work();
      connection.Commit();
      return;
    } catch (const std::exception& e) {
      RollBack(connection);
      if (!IsTransactionConflict(e) || attempt >= kTransactionAttempts) throw;
    }
    PauseBeforeAttempt(attempt);
  }
}

}  // namespace velmora::db

/*
 * Classifies exceptions by the error number a DatabaseError carries, with one lost-link test
 * shared by callers and the metrics.
 */
#include "platform/db/db_error.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include "platform/metrics/service_metrics.h"

namespace velmora::db {
namespace {

// Another exception type gives 0, which matches none of the codes below, so each predicate answers
// false for it.
unsigned CodeOf(const std::exception& e) {
  const auto* error = dynamic_cast<const DatabaseError*>(&e);
  return error ? error->Code() : 0;
}

}  // namespace

bool IsTransactionConflict(const std::exception& e) {
  const unsigned code = CodeOf(e);
  return code == ER_LOCK_DEADLOCK || code == ER_LOCK_WAIT_TIMEOUT || code == ER_CHECKREAD;
}

bool IsMissingTable(const std::exception& e) { return CodeOf(e) == ER_NO_SUCH_TABLE; }

// Loss can be noticed by the client library (CR_) or reported by the server (ER_).
bool IsLostConnectionCode(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == ER_CONNECTION_KILLED;
}

bool IsLostConnection(const std::exception& e) { return IsLostConnectionCode(CodeOf(e)); }

void CountConnectError() { metrics::CountDbError(metrics::DbErrorKind::kConnect); }

// Code 0, which RaiseLastError passes when not connected, counts as kStatement.
void CountStatementError(unsigned code) {
  metrics::CountDbError(IsLostConnectionCode(code) ? metrics::DbErrorKind::kLost
                                                   : metrics::DbErrorKind::kStatement);
}

}  // namespace velmora::db

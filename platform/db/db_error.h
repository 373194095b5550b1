// DatabaseError: a failure the database server or its client library reported, with the
// error number beside the message, so that a caller can tell a conflict worth running its
// transaction again for from a failure to report. The message is the server's own text
// (never a password); what() is what the caller's client sees.
#pragma once

#include <string>

#include "platform/error.h"

namespace velmora::db {

class DatabaseError : public Error {
 public:
  DatabaseError(const std::string& message, unsigned code) : Error(message), code_(code) {}
  // The server's or the client library's error number (0 when it gave none).
  unsigned Code() const { return code_; }

 private:
  unsigned code_;
};

// A transaction that lost a conflict with another one and was (or must be) rolled back: a
// deadlock, a lock wait that timed out, a row changed since the transaction's snapshot
// (servers that check snapshot isolation), or a cluster's certification failure (reported
// as a deadlock). Running the whole transaction again may succeed.
bool IsTransactionConflict(const std::exception& e);
// The statement named a table the database does not have.
bool IsMissingTable(const std::exception& e);
// The link to the server was lost or killed: nothing more runs on it.
bool IsLostConnection(const std::exception& e);
bool IsLostConnectionCode(unsigned code);

// Counts a database error in the process's metrics: a failed login (or its session set-up)
// as a connect error, a lost link as lost, anything else a statement reported as statement.
void CountConnectError();
void CountStatementError(unsigned code);

}  // namespace velmora::db

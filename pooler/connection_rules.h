// The connection and transaction rules the driver's operations share. A connection that was
// closed is opened for the work and put back in that state after success; transactions are
// the driver's to manage only while the connection does not commit every statement on its
// own. Failures of a rollback or close made while another failure is being reported are
// dropped: the first failure is the one that matters, and closing the link ends the
// transaction anyway.
#pragma once

#include <exception>

#include "platform/db/connection.h"

namespace velmora::pooler {

class ConnectionState {
 public:
  explicit ConnectionState(db::TDBConnection& c) : c_(c), wasOpen_(c.Connected()) { c.Open(); }
  void Restore() {
    if (!wasOpen_) c_.Close();
  }

 private:
  db::TDBConnection& c_;
  bool wasOpen_;
};

inline void StartTransactionIfNone(db::TDBConnection& c) {
  if (!c.AutoCommitUpdates && !c.InTransaction()) c.StartTransaction();
}

inline void CommitIfActive(db::TDBConnection& c) {
  if (!c.AutoCommitUpdates && c.InTransaction()) c.Commit();
}

inline void RollbackQuietly(db::TDBConnection& c) {
  try {
    if (!c.AutoCommitUpdates && c.Connected() && c.InTransaction()) c.Rollback();
  } catch (const std::exception&) {
  }
}

inline void CloseQuietly(db::TDBConnection& c) {
  try {
    c.Close();
  } catch (const std::exception&) {
  }
}

}  // namespace velmora::pooler

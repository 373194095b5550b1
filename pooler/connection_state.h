// The rules every driver operation follows on its connection: the connection is opened for
// the work when it was closed and put back in that state after success (closed after a
// failure), and transactions are the driver's to start, commit and roll back only while the
// connection does not commit every statement on its own. Used by one request's driver.
#pragma once

#include "platform/db/connection.h"

namespace velmora::pooler {

// Opens the connection when it was closed; Restore() puts it back after success. After a
// failure the caller closes it (CloseQuietly).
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

void StartTransactionIfNone(db::TDBConnection& c);
void CommitIfActive(db::TDBConnection& c);

// For failure paths: the failure being reported is the one that matters, so a rollback or
// close that fails as well (the link is gone) is not reported, and closing the link ends the
// transaction anyway.
void RollbackQuietly(db::TDBConnection& c);
void CloseQuietly(db::TDBConnection& c);

}  // namespace velmora::pooler

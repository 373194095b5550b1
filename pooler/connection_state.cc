/*
 * Starting inside an open transaction, or committing without one, does nothing, so callers need
 * not track the transaction themselves.
 */
#include "pooler/connection_state.h"

#include <exception>

namespace velmora::pooler {

void StartTransactionIfNone(db::TDBConnection& c) {
  if (!c.AutoCommitUpdates && !c.InTransaction()) c.StartTransaction();
}

void CommitIfActive(db::TDBConnection& c) {
  if (!c.AutoCommitUpdates && c.InTransaction()) c.Commit();
}

void RollbackQuietly(db::TDBConnection& c) {
  try {
    // Connected() is tested first, so a closed connection is not asked about transactions.
    if (!c.AutoCommitUpdates && c.Connected() && c.InTransaction()) c.Rollback();
  } catch (const std::exception&) {
  }
}

void CloseQuietly(db::TDBConnection& c) {
  try {
    c.Close();
  } catch (const std::exception&) {
  }
}

}  // namespace velmora::pooler

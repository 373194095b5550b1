// RunTransaction: a unit of work that stores all of its writes or none. The work runs
// between START TRANSACTION and COMMIT on one connection; any failure rolls it back before
// it is raised again. A conflict with another transaction (deadlock, lock wait time-out,
// a cluster's certification failure: db_error.h) runs the whole work again after a short
// random pause, up to kTransactionAttempts times in all, so that two requests that lock the
// same rows both succeed. The work must therefore read what it decides on inside the
// transaction, and hold nothing from an earlier attempt.
// Runs on the caller's thread; the pauses are marked as waits (BlockingScope).
#pragma once

#include <functional>

#include "platform/db/connection.h"

namespace velmora::db {

inline constexpr int kTransactionAttempts = 5;

// REQUIRES: no transaction open on `connection`.
void RunTransaction(TDBConnection& connection, const std::function<void()>& work);

}  // namespace velmora::db

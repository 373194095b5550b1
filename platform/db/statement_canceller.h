// The database calls in progress, process-wide, and their cancelling: a statement that waits
// on the server (a lock held by another session, say) is ended from outside its thread, so
// that a stop never waits for it. Each call that may wait on the server is marked with a
// RunningCall for its length; CancelRunningCalls ends every call marked at that moment.
//
// Thread-safety: both are used from any thread. The list of calls is shared by every
// connection and guarded by one mutex, held for an insert or a removal per call (no round
// trip, no allocation) and by CancelRunningCalls while it reads the list.
#pragma once

#include <cstdint>

namespace velmora::db {

class TDBConnection;
int CancelRunningCalls();

// One call of the client library on `link` (the connection's MYSQL*) that may wait on the
// server. REQUIRES: the connection and its link outlive the scope, and the connection's
// parameters do not change meanwhile (CancelRunningCalls reads them to log in).
class RunningCall {
 public:
  RunningCall(const TDBConnection& connection, void* link);
  ~RunningCall();
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  friend struct RunningCalls;
  friend int CancelRunningCalls();
  const TDBConnection& connection_;
  const uint64_t serial_;   // tells a scope from a later one at the same address
  const unsigned long id_;  // the server's id of the link's session
  const int socket_;        // the link's socket, -1 if none
  RunningCall* prev_ = nullptr;
  RunningCall* next_ = nullptr;
};

// Ends every call marked at this moment: for each login among them, one connection of its
// own with that login (a user may always end its own sessions) sends KILL QUERY with each
// call's session id, so that the statement stops on the server and its call fails with
// the server's "Query execution was interrupted" (a transaction then rolls back). A call
// whose KILL could not be sent (the server unreachable, the login refused), or that has
// not ended kWaitForKill after it, has its socket shut: it fails as a lost connection.
// Returns within about 2 s (the login's connect and read time-outs of 1 s each, then
// kWaitForKill); the number of calls it asked to end. Never raises.
int CancelRunningCalls();

}  // namespace velmora::db

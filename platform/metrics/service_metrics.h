// The service's own metrics (velmora_*) and the process's (process_*): what each layer
// counts, kept here on the ground floor so that every layer can count without a lock and
// the admin listener only reads. All of them are in DefaultRegistry().
//
// Label sets stay bounded: events are interned once from names the service knows (the
// catalogue's events and the pooler's commands), never from a raw URL, and past
// kMaxEvents names a request counts as "other".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/metrics/metrics.h"

namespace velmora::metrics {

inline constexpr size_t kMaxEvents = 128;
// The events every service has; names interned later follow them.
inline constexpr int kEventOther = 0;
inline constexpr int kEventStatic = 1;
inline constexpr int kEventHealth = 2;

// The index of an event's label. REQUIRES: `name` comes from the catalogue or the pooler's
// commands, never from the request itself. Lock-free once a name is known; a new name takes
// a lock once. An empty name, or one past kMaxEvents, is kEventOther.
int EventIndex(std::string_view name);

enum class MethodClass { kGet, kPost, kPut, kPatch, kDelete, kOther, kCount };
MethodClass ClassOfMethod(std::string_view method);

enum class DbErrorKind { kConnect, kStatement, kLost, kCount };

// One finished request: its counts by event, method and status class, its duration, and its
// bytes (request body in, reply body out). Thread-safe, lock-free, no allocation.
void CountRequest(int event, MethodClass method, int status, uint64_t nanoseconds, uint64_t bytesIn,
                  uint64_t bytesOut);

// Requests being answered now; see InFlightScope.
Gauge& RequestsInFlight();
class InFlightScope {
 public:
  InFlightScope() { RequestsInFlight().Add(1); }
  ~InFlightScope() { RequestsInFlight().Add(-1); }
  InFlightScope(const InFlightScope&) = delete;
  InFlightScope& operator=(const InFlightScope&) = delete;
};

// HTTP connections. At the cap the server accepts nothing more: a new client waits in the
// listen queue while the longest-idle connection (or a head stalled past its grace) is
// closed to make room for it.
Gauge& HttpConnectionsOpen();
// A client queued while accepting was paused at the cap; once per pause, however often
// the server looks at the queue before room is made.
Counter& HttpClientsWaitedAtCap();
Counter& HttpConnectionsClosedAtCap();  // closed to make room for a waiting client

// The database connection pool and database errors.
Gauge& DbLinksIdle();
Gauge& DbLinksInUse();
// The pool keeps links between requests and never makes a taker wait: a connection that
// finds no kept link of its key logs in anew, counted here.
Counter& DbLogins();
Counter& DbLinksReset();    // a link given back and made fit for reuse
Counter& DbLinksDropped();  // a link closed instead of going back to the pool
void CountDbError(DbErrorKind kind);

// Orders.
Counter& OrderUploadsStored();
Counter& OrderUploadsRefused();
Counter& OrderUploadsRetried();  // recognised as a retry of one already stored
Counter& StockCuts();
Counter& StockOuts();

// The program's version for velmora_build_info; set once at start-up.
void SetBuildVersion(std::string_view version);

}  // namespace velmora::metrics

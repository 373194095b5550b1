/*
 * Holds the service's own metrics and writes them at a scrape. Request code turns an event name
 * into a small index with EventIndex and passes it to CountRequest, which picks counters from
 * fixed arrays by event, method and status class; other code updates a counter or gauge through
 * the reference its accessor returns. RegisterServiceMetrics hands the registry the writers that
 * later read these same objects. Updating counts takes no lock; only adding an event name and
 * reading or setting the version do.
 */
#include "platform/metrics/service_metrics.h"

#include <mutex>

#include "platform/metrics/process_metrics.h"

namespace velmora::metrics {

namespace {

constexpr size_t kMethods = static_cast<size_t>(MethodClass::kCount);
constexpr size_t kStatusClasses = 5;  // 1xx .. 5xx
// Looked up by the enum's value, so the order must follow MethodClass. A class added there without
// a name here would be written with an empty label.
constexpr std::array<std::string_view, kMethods> kMethodNames = {"get",   "post",   "put",
                                                                 "patch", "delete", "other"};
constexpr std::array<std::string_view, kStatusClasses> kStatusNames = {"1xx", "2xx", "3xx", "4xx",
                                                                       "5xx"};
// Indexed by DbErrorKind's value, so the order must follow that enum.
constexpr std::array<std::string_view, static_cast<size_t>(DbErrorKind::kCount)> kDbErrorNames = {
    "connect", "statement", "lost"};

// Interned event names: slots below count_ are written once, before count_ publishes them,
// and never change again, so that a reader scans them without a lock.
class EventNames {
 public:
  // The three built-in indexes have to be 0, 1 and 2, because a count of 3 publishes exactly those
  // slots. Having them here first also means that a table full of other names cannot push them
  // out.
  EventNames() {
    names_[kEventOther] = "other";
    names_[kEventStatic] = "static";
    names_[kEventHealth] = "health";
    count_.store(3, std::memory_order_release);
  }
  // Known names are found without the lock. A miss is looked up again under it, since another
  // thread may have added the name meanwhile: if two threads both miss "a" at count 3, the first
  // stores it in slot 3 and the second then finds 3, so one name never gets two indexes.
  int Index(std::string_view name) {
    if (name.empty()) return kEventOther;
    if (int found = Find(name, count_.load(std::memory_order_acquire)); found >= 0) return found;
    std::lock_guard lock(mu_);
    // Relaxed is enough here: count_ changes only under mu_, which this thread holds.
    const size_t n = count_.load(std::memory_order_relaxed);
    if (int found = Find(name, n); found >= 0) return found;
    // Once the table is full, new names share "other" while those already in it keep their index.
    // This bounds the number of label values whatever names callers pass.
    if (n == kMaxEvents) return kEventOther;
    names_[n] = std::string(name);
    // Must follow the assignment above. The release pairs with the acquire loads, so a reader that
    // sees the new count also sees the finished string.
    count_.store(n + 1, std::memory_order_release);
    return static_cast<int>(n);
  }
  size_t Count() const { return count_.load(std::memory_order_acquire); }
  // REQUIRES: i is below a value that Count() returned to this thread; a higher slot may be in the
  // middle of being written.
  const std::string& Name(size_t i) const { return names_[i]; }

 private:
  int Find(std::string_view name, size_t n) const {
    for (size_t i = 0; i < n; ++i) {
      if (names_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  // A fixed array, so adding a name never moves the others, and references from Name stay valid.
  std::array<std::string, kMaxEvents> names_;
  std::atomic<size_t> count_{0};
  std::mutex mu_;  // serialises the writers of new names
};

// Every combination has its counter from the start, so counting a request needs only indexes, with
// no allocation and no map to guard.
struct RequestCounts {
  EventNames events;
  // [event][method][status class]
  std::array<std::array<std::array<Counter, kStatusClasses>, kMethods>, kMaxEvents> requests;
  std::array<Histogram, kMaxEvents> durations;
  Gauge inFlight;
  Counter bytesIn;
  Counter bytesOut;
};

struct Others {
  Gauge httpOpen;
  Counter httpWaited, httpClosedAtCap;
  Gauge dbIdle, dbInUse;
  Counter dbLogins, dbReset, dbDropped;
  std::array<Counter, static_cast<size_t>(DbErrorKind::kCount)> dbErrors;
  Counter uploadsStored, uploadsRefused, uploadsRetried, stockCuts, stockOuts;
  std::mutex versionMu;
  std::string version = "unknown";  // protected by versionMu
};

RequestCounts& Requests();
Others& Rest();

void WriteRequests(TextWriter& out) {
  RequestCounts& r = Requests();
  // Read once, so both loops below cover the same events; a name added during the scrape shows up
  // in the next one.
  const size_t events = r.events.Count();
  out.Family("velmora_requests_total", "counter",
             "Requests answered, by event, method class and status class.");
  for (size_t e = 0; e < events; ++e) {
    for (size_t m = 0; m < kMethods; ++m) {
      for (size_t s = 0; s < kStatusClasses; ++s) {
        const uint64_t v = r.requests[e][m][s].Value();
        // Combinations that never occurred are left out, which keeps the text short. A series
        // therefore first appears with its first request, not at 0.
        if (v == 0) continue;
        out.Sample(
            "velmora_requests_total",
            {{"event", r.events.Name(e)}, {"method", kMethodNames[m]}, {"status", kStatusNames[s]}},
            v);
      }
    }
  }
  out.Family("velmora_request_duration_seconds", "histogram",
             "Time from the request's hand-over to its reply, by event.");
  for (size_t e = 0; e < events; ++e) {
    if (r.durations[e].Count() == 0) continue;
    out.HistogramSamples("velmora_request_duration_seconds", {{"event", r.events.Name(e)}},
                         r.durations[e]);
  }
  out.Family("velmora_requests_in_flight", "gauge", "Requests being answered now.");
  out.Sample("velmora_requests_in_flight", {}, static_cast<double>(r.inFlight.Value()));
  out.Family("velmora_request_bytes_total", "counter", "Request body bytes received.");
  out.Sample("velmora_request_bytes_total", {}, r.bytesIn.Value());
  out.Family("velmora_response_bytes_total", "counter", "Reply body bytes sent.");
  out.Sample("velmora_response_bytes_total", {}, r.bytesOut.Value());
}

// The cast selects Sample's double overload: an int64_t converts equally well to double and
// uint64_t, so the call would be ambiguous. It also keeps a negative gauge negative.
void WriteGauge(TextWriter& out, std::string_view name, std::string_view help, const Gauge& g) {
  out.Family(name, "gauge", help);
  out.Sample(name, {}, static_cast<double>(g.Value()));
}

void WriteCounter(TextWriter& out, std::string_view name, std::string_view help, const Counter& c) {
  out.Family(name, "counter", help);
  out.Sample(name, {}, c.Value());
}

void WriteRest(TextWriter& out) {
  Others& o = Rest();
  WriteGauge(out, "velmora_http_connections_open", "HTTP connections open now.", o.httpOpen);
  WriteCounter(out, "velmora_http_clients_waited_at_cap_total",
               "New clients that found the HTTP connection cap reached and waited for room.",
               o.httpWaited);
  WriteCounter(out, "velmora_http_connections_closed_at_cap_total",
               "Idle or stalled HTTP connections closed to make room for a waiting client.",
               o.httpClosedAtCap);
  WriteGauge(out, "velmora_db_links_idle", "Database pool links idle.", o.dbIdle);
  WriteGauge(out, "velmora_db_links_in_use", "Database pool links in use.", o.dbInUse);
  WriteCounter(out, "velmora_db_logins_total",
               "Database logins made because no kept link of the connection's kind was idle.",
               o.dbLogins);
  WriteCounter(out, "velmora_db_links_reset_total",
               "Database links given back and reset for reuse.", o.dbReset);
  WriteCounter(out, "velmora_db_links_dropped_total",
               "Database links closed instead of going back to the pool.", o.dbDropped);
  out.Family("velmora_db_errors_total", "counter", "Database errors, by kind.");
  // Unlike the request counters, each kind is written even at 0, so its series exists before the
  // first error.
  for (size_t k = 0; k < o.dbErrors.size(); ++k) {
    out.Sample("velmora_db_errors_total", {{"kind", kDbErrorNames[k]}}, o.dbErrors[k].Value());
  }
  WriteCounter(out, "velmora_order_uploads_stored_total", "Order uploads stored.", o.uploadsStored);
  WriteCounter(out, "velmora_order_uploads_refused_total", "Order uploads refused.",
               o.uploadsRefused);
  WriteCounter(out, "velmora_order_uploads_retried_total",
               "Order uploads recognised as retries of one already stored.", o.uploadsRetried);
  WriteCounter(out, "velmora_stock_cuts_total", "Stock cuts made for stored order items.",
               o.stockCuts);
  WriteCounter(out, "velmora_stock_outs_total", "Stock-outs recorded for order items.",
               o.stockOuts);
  std::string version;
  {
    // Copies the version so that the lock is not held while the text is written; the label below
    // views this copy.
    std::lock_guard lock(o.versionMu);
    version = o.version;
  }
  out.Family("velmora_build_info", "gauge", "The program's version; always 1.");
  // A plain 1 would be ambiguous between the double and uint64_t overloads.
  out.Sample("velmora_build_info", {{"version", version}}, uint64_t{1});
}

// Never deleted, so the references that the accessors hand out stay valid for threads still
// counting while the process exits.
RequestCounts& Requests() {
  static RequestCounts* counts = new RequestCounts();  // lives for the process
  return *counts;
}

Others& Rest() {
  static Others* others = new Others();  // lives for the process
  return *others;
}

// Maps a status to its slot in kStatusNames: 204 / 100 - 1 is 1, "2xx". Anything outside 100 to
// 599 goes to slot 4, "5xx", so the result is a valid index for any int.
size_t StatusClass(int status) {
  if (status < 100) return 4;  // nothing below 100 is sent; count it with the server's errors
  if (status >= 600) return 4;
  return static_cast<size_t>(status / 100 - 1);
}

}  // namespace

// The order here is the order of the families in the scrape.
void RegisterServiceMetrics(Registry& registry) {
  registry.Add(WriteRequests);
  registry.Add(WriteRest);
  registry.Add(WriteProcessMetrics);
}

int EventIndex(std::string_view name) { return Requests().events.Index(name); }

// The comparison is exact, so "get" in lower case counts as other, as does OPTIONS. Request text
// thus never becomes a label value itself.
MethodClass ClassOfMethod(std::string_view method) {
  if (method == "GET") return MethodClass::kGet;
  if (method == "POST") return MethodClass::kPost;
  if (method == "PUT") return MethodClass::kPut;
  if (method == "PATCH") return MethodClass::kPatch;
  if (method == "DELETE") return MethodClass::kDelete;
  return MethodClass::kOther;
}

// An event outside the table is counted as "other". The method is used as an index unchecked, so
// it must be a real class below kCount, as ClassOfMethod returns. Durations are kept by event
// alone, with all methods and statuses together.
void CountRequest(int event, MethodClass method, int status, uint64_t nanoseconds, uint64_t bytesIn,
                  uint64_t bytesOut) {
  RequestCounts& r = Requests();
  const size_t e = event >= 0 && static_cast<size_t>(event) < kMaxEvents ? event : kEventOther;
  r.requests[e][static_cast<size_t>(method)][StatusClass(status)].Add();
  r.durations[e].ObserveNanoseconds(nanoseconds);
  r.bytesIn.Add(bytesIn);
  r.bytesOut.Add(bytesOut);
}

// The accessors return the live object, so a caller may keep the reference and update it without
// another lookup.
Gauge& RequestsInFlight() { return Requests().inFlight; }
Gauge& HttpConnectionsOpen() { return Rest().httpOpen; }
Counter& HttpClientsWaitedAtCap() { return Rest().httpWaited; }
Counter& HttpConnectionsClosedAtCap() { return Rest().httpClosedAtCap; }
Gauge& DbLinksIdle() { return Rest().dbIdle; }
Gauge& DbLinksInUse() { return Rest().dbInUse; }
Counter& DbLogins() { return Rest().dbLogins; }
Counter& DbLinksReset() { return Rest().dbReset; }
Counter& DbLinksDropped() { return Rest().dbDropped; }
// REQUIRES: kind is below DbErrorKind::kCount, since it indexes the array directly.
void CountDbError(DbErrorKind kind) { Rest().dbErrors[static_cast<size_t>(kind)].Add(); }
Counter& OrderUploadsStored() { return Rest().uploadsStored; }
Counter& OrderUploadsRefused() { return Rest().uploadsRefused; }
Counter& OrderUploadsRetried() { return Rest().uploadsRetried; }
Counter& StockCuts() { return Rest().stockCuts; }
Counter& StockOuts() { return Rest().stockOuts; }

// A string cannot be replaced atomically, so this takes the same mutex as the scrape's copy. Until
// the first call the version reads "unknown".
void SetBuildVersion(std::string_view version) {
  Others& o = Rest();
  std::lock_guard lock(o.versionMu);
  o.version = std::string(version);
}

}  // namespace velmora::metrics

// TConnectionPool: open database links kept between requests, so that a request's connection
// does not pay for a new login each time. A link comes back through Reset, then Give: Reset
// resets its session on the server (open transaction rolled back, temporary tables, session
// variables, user locks and prepared statements dropped, the connection's own database
// selected again), so the next taker sees the same fresh session a new login gives. A link
// whose reset fails is closed, and Take closes a kept link that the server has closed or
// written to while it sat idle (killed, timed out, server restarted): neither is ever
// handed out.
// Links are kept by key (server, port, database, user, password, character set, time-outs):
// a link is only handed to a connection whose parameters are the same. At most Capacity()
// links are kept; beyond that the one kept longest is closed. Capacity 0 keeps none.
// Thread-safe: Take and Give may run on any threads; the reset runs outside the lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::db {

class TConnectionPool {
 public:
  explicit TConnectionPool(size_t capacity = 32);
  ~TConnectionPool();  // closes the kept links
  TConnectionPool(const TConnectionPool&) = delete;
  TConnectionPool& operator=(const TConnectionPool&) = delete;

  // Closes the kept links beyond the new capacity, those kept longest first.
  void SetCapacity(size_t capacity);
  size_t Capacity() const;
  size_t IdleCount() const;
  // Closes every kept link (the next connections log in anew).
  void Clear();

  // For TDBConnection only: a kept live link (a MYSQL*) of that key, or null.
  void* Take(const std::string& key);
  // For TDBConnection only: resets the session of a link to be given back (see Give), so
  // that it is the session a fresh login to `database` gives. The reset drops the link's
  // prepared statements on the server: statements still open on the client need only be
  // freed afterwards, which costs no round trip. False (and nothing kept) when the pool
  // keeps no links or the link is unusable: the caller closes it.
  bool Reset(void* link, const std::string& database) const;
  // For TDBConnection only: keeps a link that Reset returned true for.
  void Give(const std::string& key, void* link);

 private:
  struct Idle {
    std::string key;
    void* link;
  };
  // Closes links outside the lock.
  static void CloseAll(std::vector<Idle>& links);

  mutable std::mutex mutex_;
  // Protected by mutex_.
  size_t capacity_;
  std::vector<Idle> idle_;  // kept longest first
};

}  // namespace velmora::db

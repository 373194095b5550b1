// TConnectionPool: open database links kept between requests, so that a request's connection
// does not pay for a new login each time. A link comes back through Give, which resets its
// session on the server (open transaction rolled back, temporary tables, session variables,
// user locks and prepared statements dropped, the connection's own database selected again),
// so the next taker sees the same fresh session a new login gives. A link whose reset fails
// is closed, and Take closes a kept link that the server has closed or written to while it
// sat idle (killed, timed out, server restarted): neither is ever handed out.
// Links are kept by key (their server, port, database, user, password and character set):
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
  explicit TConnectionPool(size_t capacity = 16);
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
  // For TDBConnection only: takes a link back. REQUIRES: no statement of the link is open
  // on the client (reset drops them on the server). `database` is the one the link logged
  // in to.
  void Give(const std::string& key, const std::string& database, void* link);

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

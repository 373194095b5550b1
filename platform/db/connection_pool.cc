#include "platform/db/connection_pool.h"

#include <mysql.h>
#include <poll.h>

#include "platform/metrics/service_metrics.h"

namespace velmora::db {
namespace {

MYSQL* M(void* link) { return static_cast<MYSQL*>(link); }

// An idle link has nothing to read: the server writes to it only when it closes it (an
// error packet, then the end of the stream). Costs no round trip.
bool LooksAlive(void* link) {
  my_socket fd = mysql_get_socket(M(link));
  if (fd == MARIADB_INVALID_SOCKET) return false;
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  int ready = poll(&p, 1, 0);
  return ready == 0;
}

}  // namespace

bool TConnectionPool::Reset(void* link, const std::string& database) const {
  if (Capacity() == 0) return false;
  if (mysql_reset_connection(M(link)) != 0) return false;
  // The reset keeps the database a request may have switched to.
  const char* current = nullptr;
  if (mariadb_get_infov(M(link), MARIADB_CONNECTION_SCHEMA, &current) != 0) return false;
  if (database != (current ? current : "")) {
    if (database.empty() || mysql_select_db(M(link), database.c_str()) != 0) return false;
  }
  return true;
}

TConnectionPool::TConnectionPool(size_t capacity) : capacity_(capacity) {}

TConnectionPool::~TConnectionPool() { Clear(); }

void TConnectionPool::SetCapacity(size_t capacity) {
  std::vector<Idle> extra;
  {
    std::lock_guard lock(mutex_);
    capacity_ = capacity;
    if (idle_.size() > capacity_) {
      auto end = idle_.begin() + static_cast<std::ptrdiff_t>(idle_.size() - capacity_);
      extra.assign(idle_.begin(), end);
      idle_.erase(idle_.begin(), end);
    }
  }
  metrics::DbLinksIdle().Add(-static_cast<int64_t>(extra.size()));
  metrics::DbLinksDropped().Add(extra.size());
  CloseAll(extra);
}

size_t TConnectionPool::Capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

size_t TConnectionPool::IdleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void TConnectionPool::Clear() {
  std::vector<Idle> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(idle_);
  }
  metrics::DbLinksIdle().Add(-static_cast<int64_t>(all.size()));
  CloseAll(all);
}

void TConnectionPool::CloseAll(std::vector<Idle>& links) {
  for (Idle& i : links) mysql_close(M(i.link));
  links.clear();
}

void* TConnectionPool::Take(const std::string& key) {
  for (;;) {
    void* link = nullptr;
    {
      std::lock_guard lock(mutex_);
      // The most recently kept first: the least likely to have been closed by the server.
      for (size_t i = idle_.size(); i-- > 0;) {
        if (idle_[i].key == key) {
          link = idle_[i].link;
          idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
          metrics::DbLinksIdle().Add(-1);
          break;
        }
      }
    }
    if (!link) return nullptr;
    if (LooksAlive(link)) return link;
    mysql_close(M(link));
    metrics::DbLinksDropped().Add();  // the server closed it while it was kept
  }
}

void TConnectionPool::Give(const std::string& key, void* link) {
  std::vector<Idle> extra;
  {
    std::lock_guard lock(mutex_);
    idle_.push_back({key, link});
    while (idle_.size() > capacity_) {
      extra.push_back(idle_.front());
      idle_.erase(idle_.begin());
    }
  }
  metrics::DbLinksIdle().Add(1 - static_cast<int64_t>(extra.size()));
  metrics::DbLinksDropped().Add(extra.size());
  CloseAll(extra);
}

}  // namespace velmora::db

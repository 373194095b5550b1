#include "platform/db/statement_canceller.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/db_error.h"

namespace velmora::db {

// The list of marked calls. Never freed: a call may still end on a thread that outlives
// the process's static objects (a handler left behind by a stop).
struct RunningCalls {
  std::mutex mu;
  RunningCall* head = nullptr;  // protected by mu

  static RunningCalls& Get() {
    static RunningCalls* calls = new RunningCalls;
    return *calls;
  }
  static bool Listed(uint64_t serial) {
    for (RunningCall* c = Get().head; c; c = c->next_) {
      if (c->serial_ == serial) return true;
    }
    return false;
  }
  // Shuts the socket of the call `serial` if it is still listed, and so still in its call
  // on a live link. REQUIRES: mu held.
  static void ShutIfListed(uint64_t serial) {
    for (RunningCall* c = Get().head; c; c = c->next_) {
      if (c->serial_ == serial && c->socket_ >= 0) shutdown(c->socket_, SHUT_RDWR);
    }
  }
};

namespace {

std::atomic<uint64_t> nextSerial{0};

int SocketOf(void* link) {
  const int s = static_cast<int>(mysql_get_socket(static_cast<MYSQL*>(link)));
  return s < 0 ? -1 : s;
}

constexpr std::chrono::milliseconds kWaitForKill{300};

struct Target {
  uint64_t serial;
  unsigned long id;
};

// Sends KILL QUERY for each target over one connection with `params`; false when the
// connection could not be made or a KILL failed for another reason than the session being
// gone already.
bool KillAll(const std::vector<std::string>& params, const std::vector<Target>& targets) {
  try {
    TDBConnection killer;
    killer.Params = params;
    killer.SetParam("ConnectTimeout", "1");
    killer.SetParam("ReadTimeout", "1");
    killer.SetParam("StatementTimeout", "");
    bool all = true;
    for (const Target& t : targets) {
      try {
        killer.ExecSQL("KILL QUERY " + std::to_string(t.id));
      } catch (const DatabaseError& e) {
        if (e.Code() != ER_NO_SUCH_THREAD) all = false;
        if (IsLostConnection(e)) return false;
      }
    }
    return all;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

RunningCall::RunningCall(const TDBConnection& connection, void* link)
    : connection_(connection),
      serial_(++nextSerial),
      id_(mysql_thread_id(static_cast<MYSQL*>(link))),
      socket_(SocketOf(link)) {
  RunningCalls& calls = RunningCalls::Get();
  std::lock_guard lock(calls.mu);
  next_ = calls.head;
  if (next_) next_->prev_ = this;
  calls.head = this;
}

RunningCall::~RunningCall() {
  RunningCalls& calls = RunningCalls::Get();
  std::lock_guard lock(calls.mu);
  if (prev_) {
    prev_->next_ = next_;
  } else {
    calls.head = next_;
  }
  if (next_) next_->prev_ = prev_;
}

int CancelRunningCalls() {
  RunningCalls& calls = RunningCalls::Get();
  // The calls of this moment, grouped by login; read under the lock, while each call's
  // connection cannot leave its call.
  std::map<std::vector<std::string>, std::vector<Target>> byLogin;
  std::vector<uint64_t> all;
  {
    std::lock_guard lock(calls.mu);
    for (RunningCall* c = calls.head; c; c = c->next_) {
      byLogin[c->connection_.Params].push_back({c->serial_, c->id_});
      all.push_back(c->serial_);
    }
  }
  for (const auto& [params, targets] : byLogin) {
    if (KillAll(params, targets)) continue;
    std::lock_guard lock(calls.mu);
    for (const Target& t : targets) RunningCalls::ShutIfListed(t.serial);
  }
  // A statement that the server does not stop at once (or a call that waits on something
  // else than a statement) loses its link.
  const auto deadline = std::chrono::steady_clock::now() + kWaitForKill;
  for (;;) {
    {
      std::lock_guard lock(calls.mu);
      bool left = std::any_of(all.begin(), all.end(), RunningCalls::Listed);
      if (!left) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        for (uint64_t serial : all) RunningCalls::ShutIfListed(serial);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return static_cast<int>(all.size());
}

}  // namespace velmora::db

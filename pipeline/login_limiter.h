// LoginLimiter: failed logins per client address, and the addresses blocked for them. An
// address that fails `limit` times within `window` (counted from its first failure in the
// window) is blocked for `blockTime`; a success erases nothing, so that a seller's good
// login from a shared address (a shop's one public address) cannot reset a guesser's count.
// IPv6 addresses count by their /64 network, which one client usually holds whole.
//
// Memory is bounded: at most `capacity` addresses (rounded up to the shards) are kept;
// a full shard drops addresses whose window and block are over, then the one whose window
// began first among those not blocked.
//
// Thread-safety: shared by every worker thread. The table is split into shards, each
// guarded by its own mutex; while no address is blocked, BlockLeft takes no lock at all.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::pipeline {

// The key an address counts under: an IPv4 address as it is ("::ffff:" dropped from a
// mapped one), an IPv6 address as its first four groups and "::/64", anything else as is.
std::string AddressKey(std::string_view address);

class LoginLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Policy {
    int limit = 30;  // 0 or less: nothing is counted
    std::chrono::seconds window{60};
    std::chrono::seconds blockTime{60};
  };

  static constexpr size_t kDefaultCapacity = 65536;
  explicit LoginLimiter(size_t capacity = kDefaultCapacity);
  LoginLimiter(const LoginLimiter&) = delete;
  LoginLimiter& operator=(const LoginLimiter&) = delete;

  // The whole seconds left of the address's block, rounded up; zero when not blocked.
  std::chrono::seconds BlockLeft(std::string_view address, Clock::time_point now) const;
  // Counts a failed login of the address; true when it starts the address's block (once
  // per block, however many threads fail at once).
  bool RecordFailure(std::string_view address, Clock::time_point now, const Policy& policy);
  // The addresses kept (for tests).
  size_t Size() const;

 private:
  struct Entry {
    Clock::time_point windowStart;
    int failures = 0;
    Clock::time_point blockedUntil;  // the epoch: not blocked
  };
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<std::string, Entry> entries;  // guarded by mu
  };
  static constexpr size_t kShards = 16;

  Shard& ShardOf(const std::string& key) const;
  // Makes room for one more address; false when every address kept is blocked.
  static bool MakeRoom(Shard& shard, size_t cap, Clock::time_point now, const Policy& policy);

  // Constant after construction.
  const size_t shardCapacity_;
  mutable std::array<Shard, kShards> shards_;
  // The latest end of any block, as a count of Clock ticks; before it nothing is blocked.
  std::atomic<Clock::rep> latestBlockEnd_{0};
};

}  // namespace velmora::pipeline

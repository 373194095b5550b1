#include "pipeline/login_limiter.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

// The eight groups of an IPv6 text ("::" expanded), or nothing when it is none.
std::optional<std::vector<std::string>> Ipv6Groups(std::string_view text) {
  auto split = [](std::string_view part, std::vector<std::string>& out) {
    if (part.empty()) return true;
    size_t start = 0;
    while (start <= part.size()) {
      size_t colon = part.find(':', start);
      if (colon == std::string_view::npos) colon = part.size();
      std::string_view group = part.substr(start, colon - start);
      if (group.empty() || group.size() > 4) return false;
      for (char c : group) {
        if (text::HexDigitValue(c) < 0) return false;
      }
      std::string g = text::LowerAscii(group);
      g.erase(0, std::min(g.find_first_not_of('0'), g.size() - 1));
      out.push_back(std::move(g));
      start = colon + 1;
    }
    return true;
  };
  std::vector<std::string> head, tail;
  size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!split(text, head) || head.size() != 8) return std::nullopt;
    return head;
  }
  if (!split(text.substr(0, gap), head) || !split(text.substr(gap + 2), tail) ||
      head.size() + tail.size() > 7) {
    return std::nullopt;
  }
  head.resize(8 - tail.size(), "0");
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

std::string AddressKey(std::string_view address) {
  std::string_view a = address.substr(0, address.find('%'));  // a zone names no network
  if (a.find(':') == std::string_view::npos) return std::string(address);
  constexpr std::string_view kMapped = "::ffff:";
  if (text::StartsWithIgnoreCase(a, kMapped) &&
      a.find(':', kMapped.size()) == std::string_view::npos) {
    return std::string(a.substr(kMapped.size()));
  }
  std::optional<std::vector<std::string>> groups = Ipv6Groups(a);
  if (!groups) return std::string(address);
  return (*groups)[0] + ":" + (*groups)[1] + ":" + (*groups)[2] + ":" + (*groups)[3] + "::/64";
}

LoginLimiter::LoginLimiter(size_t capacity)
    : shardCapacity_(std::max<size_t>(1, (capacity + kShards - 1) / kShards)) {}

LoginLimiter::Shard& LoginLimiter::ShardOf(const std::string& key) const {
  return shards_[std::hash<std::string>()(key) % kShards];
}

std::chrono::seconds LoginLimiter::BlockLeft(std::string_view address,
                                             Clock::time_point now) const {
  if (now.time_since_epoch().count() >= latestBlockEnd_.load(std::memory_order_acquire)) {
    return std::chrono::seconds(0);
  }
  const std::string key = AddressKey(address);
  Shard& shard = ShardOf(key);
  std::lock_guard lock(shard.mu);
  auto it = shard.entries.find(key);
  if (it == shard.entries.end() || it->second.blockedUntil <= now) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(it->second.blockedUntil - now);
}

bool LoginLimiter::MakeRoom(Shard& shard, size_t cap, Clock::time_point now, const Policy& policy) {
  if (shard.entries.size() < cap) return true;
  for (auto it = shard.entries.begin(); it != shard.entries.end();) {
    const Entry& e = it->second;
    bool over = e.blockedUntil <= now && now - e.windowStart >= policy.window;
    it = over ? shard.entries.erase(it) : std::next(it);
  }
  if (shard.entries.size() < cap) return true;
  auto oldest = shard.entries.end();
  for (auto it = shard.entries.begin(); it != shard.entries.end(); ++it) {
    if (it->second.blockedUntil > now) continue;
    if (oldest == shard.entries.end() || it->second.windowStart < oldest->second.windowStart) {
      oldest = it;
    }
  }
  if (oldest == shard.entries.end()) return false;
  shard.entries.erase(oldest);
  return true;
}

bool LoginLimiter::RecordFailure(std::string_view address, Clock::time_point now,
                                 const Policy& policy) {
  if (policy.limit <= 0) return false;
  const std::string key = AddressKey(address);
  Shard& shard = ShardOf(key);
  {
    std::lock_guard lock(shard.mu);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) {
      // With every address of the shard blocked, a new one goes uncounted until a block
      // ends: the blocked ones stay blocked.
      if (!MakeRoom(shard, shardCapacity_, now, policy)) return false;
      it = shard.entries.emplace(key, Entry{now, 0, {}}).first;
    }
    Entry& e = it->second;
    if (e.blockedUntil > now) return false;  // already blocked: a request raced the block
    if (e.blockedUntil != Clock::time_point() || now - e.windowStart >= policy.window) {
      e = Entry{now, 0, {}};  // a block or a window is over: counting starts afresh
    }
    if (++e.failures < policy.limit) return false;
    e.blockedUntil = now + policy.blockTime;
    // Raised before the shard is let go, so that a look-up that finds the entry blocked
    // never meets a fast check that says nobody is.
    const Clock::rep end = e.blockedUntil.time_since_epoch().count();
    Clock::rep seen = latestBlockEnd_.load(std::memory_order_relaxed);
    while (seen < end &&
           !latestBlockEnd_.compare_exchange_weak(seen, end, std::memory_order_release)) {
    }
  }
  return true;
}

size_t LoginLimiter::Size() const {
  size_t n = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    n += shard.entries.size();
  }
  return n;
}

}  // namespace velmora::pipeline

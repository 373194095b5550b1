// The login limit per address on a clock moved by hand: when a block begins and ends, what
// an address counts under, and how many addresses the table keeps.
#include "pipeline/login_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velmora::pipeline {
namespace {

using namespace std::chrono_literals;
using Clock = LoginLimiter::Clock;

const Clock::time_point kStart = Clock::time_point() + 1000h;
const LoginLimiter::Policy kPolicy{3, 60s, 120s};

// Fails `n` times, one second apart from `at`; returns how many of them began a block.
int Fail(LoginLimiter& limiter, const std::string& address, int n, Clock::time_point at) {
  int blocks = 0;
  for (int i = 0; i < n; ++i) blocks += limiter.RecordFailure(address, at + i * 1s, kPolicy);
  return blocks;
}

TEST(LoginLimiter, TheLimitWithinTheWindowBlocksForTheBlockTime) {
  LoginLimiter limiter;
  EXPECT_EQ(Fail(limiter, "10.0.0.1", 2, kStart), 0);
  EXPECT_EQ(limiter.BlockLeft("10.0.0.1", kStart + 5s), 0s);  // one below the limit
  EXPECT_TRUE(limiter.RecordFailure("10.0.0.1", kStart + 2s, kPolicy));
  // Blocked from the third failure on, for the block time, rounded up to whole seconds.
  EXPECT_EQ(limiter.BlockLeft("10.0.0.1", kStart + 2s), 120s);
  EXPECT_EQ(limiter.BlockLeft("10.0.0.1", kStart + 2s + 500ms), 120s);
  EXPECT_EQ(limiter.BlockLeft("10.0.0.1", kStart + 121s), 1s);
  EXPECT_EQ(limiter.BlockLeft("10.0.0.1", kStart + 122s), 0s);  // over exactly then
  EXPECT_EQ(limiter.BlockLeft("10.0.0.2", kStart + 3s), 0s);    // other addresses go on
  // While blocked, a failure neither extends the block nor begins another.
  EXPECT_FALSE(limiter.RecordFailure("10.0.0.1", kStart + 100s, kPolicy));
  EXPECT_EQ(limiter.BlockLeft("10.0.0.1", kStart + 100s), 22s);
  // After the block, counting starts afresh: two failures do not block again.
  EXPECT_EQ(Fail(limiter, "10.0.0.1", 2, kStart + 200s), 0);
  EXPECT_EQ(limiter.BlockLeft("10.0.0.1", kStart + 202s), 0s);
  EXPECT_EQ(Fail(limiter, "10.0.0.1", 1, kStart + 202s), 1);
}

TEST(LoginLimiter, FailuresOutsideTheWindowDoNotAddUp) {
  LoginLimiter limiter;
  EXPECT_EQ(Fail(limiter, "10.0.0.1", 2, kStart), 0);
  // The window counts from the first failure: at 60 s it is over.
  EXPECT_EQ(Fail(limiter, "10.0.0.1", 2, kStart + 60s), 0);
  EXPECT_EQ(limiter.BlockLeft("10.0.0.1", kStart + 61s), 0s);
  EXPECT_EQ(Fail(limiter, "10.0.0.1", 1, kStart + 62s), 1);  // the third of the new window
}

TEST(LoginLimiter, ALimitOfZeroCountsNothing) {
  LoginLimiter limiter;
  LoginLimiter::Policy off{0, 60s, 60s};
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(limiter.RecordFailure("10.0.0.1", kStart, off));
  EXPECT_EQ(limiter.BlockLeft("10.0.0.1", kStart), 0s);
  EXPECT_EQ(limiter.Size(), 0u);
}

TEST(LoginLimiter, AddressKeys) {
  struct Case {
    const char* address;
    const char* key;
  } cases[] = {{"203.0.113.7", "203.0.113.7"},
               {"::ffff:203.0.113.7", "203.0.113.7"},
               {"::FFFF:203.0.113.7", "203.0.113.7"},
               {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
               {"2001:0DB8:0001:0002:ffff::1", "2001:db8:1:2::/64"},
               {"2001:db8::1", "2001:db8:0:0::/64"},
               {"fe80::1%eth0", "fe80:0:0:0::/64"},
               {"::1", "0:0:0:0::/64"},
               {"not:an:address:x", "not:an:address:x"},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(AddressKey(c.address), c.key) << c.address;
}

TEST(LoginLimiter, AnIpv6NetworkCountsAsOneAddress) {
  LoginLimiter limiter;
  // Three addresses of one /64, as a client that picks a fresh one per request has.
  limiter.RecordFailure("2001:db8:1:2::a", kStart, kPolicy);
  limiter.RecordFailure("2001:db8:1:2::b", kStart, kPolicy);
  EXPECT_TRUE(limiter.RecordFailure("2001:db8:1:2:ffff::c", kStart, kPolicy));
  EXPECT_GT(limiter.BlockLeft("2001:db8:1:2::d", kStart), 0s);
  EXPECT_EQ(limiter.BlockLeft("2001:db8:1:3::a", kStart), 0s);
}

TEST(LoginLimiter, TheTableKeepsAtMostItsCapacity) {
  constexpr size_t kCapacity = 64;  // four per shard
  LoginLimiter limiter(kCapacity);
  for (int i = 0; i < 5000; ++i) {
    limiter.RecordFailure("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                          kStart + i * 1ms, kPolicy);
  }
  EXPECT_LE(limiter.Size(), kCapacity);
  EXPECT_GT(limiter.Size(), 0u);
}

TEST(LoginLimiter, AFullTableKeepsItsBlockedAddresses) {
  constexpr size_t kCapacity = 16;  // one per shard
  LoginLimiter limiter(kCapacity);
  ASSERT_EQ(Fail(limiter, "10.0.0.1", 3, kStart), 1);
  // Many other addresses fail once each, within the block: none may push the blocked one out.
  for (int i = 0; i < 2000; ++i) {
    limiter.RecordFailure("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                          kStart + 10s, kPolicy);
  }
  EXPECT_GT(limiter.BlockLeft("10.0.0.1", kStart + 10s), 0s);
  EXPECT_LE(limiter.Size(), kCapacity);
}

TEST(LoginLimiter, ManyThreadsFailingAtOnceBeginOneBlock) {
  LoginLimiter limiter;
  const LoginLimiter::Policy policy{50, 60s, 60s};
  std::atomic<int> blocks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) blocks += limiter.RecordFailure("10.0.0.9", kStart, policy);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(blocks.load(), 1);
  EXPECT_EQ(limiter.BlockLeft("10.0.0.9", kStart), 60s);
}

}  // namespace
}  // namespace velmora::pipeline

// How the HTTP server shares its threads: only ioThreads of them run at once while no
// handler blocks, and a handler that waits, marked or not, lets another thread serve the
// other connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/blocking.h"
#include "platform/http/http_server.h"
#include "tests/http_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::BuildRequest;
using testing::Fetch;

class Scheduling : public ::testing::Test {
 protected:
  // "/scoped" waits for "/open" inside a BlockingScope, "/unmarked" waits for it outside
  // one; either gives up after a limit that the test would notice. "/spin" keeps its
  // thread busy for a few milliseconds and counts the handlers running beside it.
  void Start(int ioThreads, std::chrono::milliseconds blockedAfter) {
    http::HttpServerOptions options;
    options.port = 0;
    options.workerThreads = 8;
    options.ioThreads = ioThreads;
    options.blockedAfter = blockedAfter;
    server.emplace(options, [this](const http::HttpRequest& request) {
      http::HttpResponse reply;
      if (request.url == "/scoped") {
        BlockingScope waiting;
        reply.body = Wait() ? "freed" : "timeout";
      } else if (request.url == "/unmarked") {
        reply.body = Wait() ? "freed" : "timeout";
      } else if (request.url == "/open") {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
      } else if (request.url == "/spin") {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        auto until = std::chrono::steady_clock::now() + 3ms;
        while (std::chrono::steady_clock::now() < until) {
        }
        --running;
      }
      return reply;
    });
    server->Start();
  }

  bool Wait() {
    std::unique_lock lock(mu);
    waiting = true;
    cv.notify_all();
    return cv.wait_for(lock, 10s, [this] { return open; });
  }

  // Starts `target` on a connection of its own and returns once its handler waits.
  std::future<std::string> Held(const std::string& target) {
    auto reply = std::async(std::launch::async, [this, target] {
      return Fetch(server->Port(), BuildRequest("GET", target)).body;
    });
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 20s, [this] { return waiting; }));
    return reply;
  }

  // The most handlers seen running at once while eight clients spin five times each.
  int MostAtOnce() {
    most = 0;
    std::vector<std::future<void>> clients;
    for (int c = 0; c < 8; ++c) {
      clients.push_back(std::async(std::launch::async, [this] {
        testing::Connection client(server->Port());
        for (int i = 0; i < 5; ++i) {
          client.Send(BuildRequest("GET", "/spin"));
          auto reply = client.Read();
          EXPECT_TRUE(reply && reply->status == 200);
        }
      }));
    }
    for (auto& c : clients) c.get();
    return most;
  }

  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;
  bool open = false;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::optional<http::HttpServer> server;
};

TEST_F(Scheduling, OnlyIoThreadsRunAtOnceWhileNoneBlocks) {
  for (int ioThreads : {1, 2}) {
    SCOPED_TRACE(ioThreads);
    Start(ioThreads, 0ms);  // no watchdog: a spinning handler stays counted
    EXPECT_EQ(MostAtOnce(), ioThreads);
    server.reset();
  }
}

// The single running thread waits in its handler: another takes its place, serves the
// request that ends the wait, and once the wait is over the limit holds again.
TEST_F(Scheduling, AWaitInABlockingScopeLetsAnotherThreadServe) {
  Start(1, 0ms);  // no watchdog: only the scope can count the thread out
  std::future<std::string> held = Held("/scoped");
  EXPECT_EQ(Fetch(server->Port(), BuildRequest("GET", "/open")).status, 200);
  EXPECT_EQ(held.get(), "freed");
  EXPECT_EQ(MostAtOnce(), 1);
}

TEST_F(Scheduling, AnUnmarkedWaitIsCountedOutByTheWatchdog) {
  Start(1, 5ms);
  std::future<std::string> held = Held("/unmarked");
  EXPECT_EQ(Fetch(server->Port(), BuildRequest("GET", "/open")).status, 200);
  EXPECT_EQ(held.get(), "freed");
}

}  // namespace
}  // namespace velmora

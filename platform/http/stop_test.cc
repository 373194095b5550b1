// Stop's bound past its grace: a handler still running when the grace ends is told to give
// up through onGraceEnd and its client gets 503 "Service stopping"; one that does not give up
// is left behind, and Stop still returns within the bound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/http_server.h"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sends one request and reads until the server closes; what came (empty when nothing did).
std::string Exchange(uint16_t port, const std::string& target) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) break;  // a watchdog, never reached when it works
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        received.append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  return received;
}

// What the handlers wait on, shared with the server's copy of them: it outlives a server
// that leaves a handler behind.
struct Waits {
  std::mutex mu;
  std::condition_variable cv;
  int begun = 0;
  bool cancelled = false;  // set by the grace hook
  bool released = false;   // set by the test
};

struct Case {
  const char* name;
  bool hook;         // whether onGraceEnd cancels what the handler waits on
  bool stopReturns;  // what Stop returns: false when the handler was left behind
};

// Fault caught (cancelled case): a reply of a handler that outlives the grace dropped, or
// the hook never called (Stop then leaves the handler behind, and no 503 comes in time).
// Fault caught (stuck case): a stuck runner joined, so that Stop waits for the handler.
TEST(HttpStop, AHandlerRunningAtTheGracesEndGets503AndStopReturnsWithinTheBound) {
  const Case cases[] = {{"cancelled by the hook", true, true},
                        {"stuck, left behind", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto waits = std::make_shared<Waits>();
    HttpServerOptions options;
    options.port = 0;
    options.workerThreads = 2;
    options.stopTimeout = 300ms;
    if (c.hook) {
      options.onGraceEnd = [waits] {
        std::lock_guard lock(waits->mu);
        waits->cancelled = true;
        waits->cv.notify_all();
      };
    }
    HttpServer server(options, [waits](const HttpRequest&) {
      std::unique_lock lock(waits->mu);
      ++waits->begun;
      waits->cv.notify_all();
      waits->cv.wait(lock, [&] { return waits->cancelled || waits->released; });
      return HttpResponse{500, "the statement was cancelled", "text/plain", ""};
    });
    server.Start();
    const uint16_t port = server.Port();
    auto reply = std::async(std::launch::async, [port] { return Exchange(port, "/held"); });
    {
      std::unique_lock lock(waits->mu);
      ASSERT_TRUE(waits->cv.wait_for(lock, 30s, [&] { return waits->begun == 1; }));
    }
    const Clock::time_point start = Clock::now();
    auto stopping = std::async(std::launch::async, [&server] { return server.Stop(); });
    const bool inTime = stopping.wait_for(options.stopTimeout + 2s) == std::future_status::ready;
    const auto took = Clock::now() - start;
    EXPECT_TRUE(inTime) << "Stop waited for the handler";
    if (!inTime) {
      std::lock_guard lock(waits->mu);  // so that the test ends
      waits->released = true;
      waits->cv.notify_all();
    }
    EXPECT_EQ(stopping.get(), c.stopReturns);
    EXPECT_EQ(server.AbandonedStops(), c.stopReturns ? 0 : 1);
    EXPECT_GE(took, options.stopTimeout);  // the grace is kept
    if (!c.stopReturns) {
      // The handler left behind still answers once it returns.
      std::lock_guard lock(waits->mu);
      waits->released = true;
      waits->cv.notify_all();
    }
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
    const std::string text = reply.get();
    EXPECT_EQ(text.rfind("HTTP/1.1 503", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n\r\nService stopping"), std::string::npos) << text;
    EXPECT_EQ(text.find("cancelled"), std::string::npos) << text;
    // The server starts again afresh after either stop.
    server.Start();
    EXPECT_TRUE(server.Running());
    {
      std::lock_guard lock(waits->mu);
      waits->released = true;
    }
    std::string again = Exchange(server.Port(), "/again");
    EXPECT_EQ(again.rfind("HTTP/1.1 500", 0), 0u) << again;
    server.Stop();
  }
}

// A handler that returns within the grace keeps its own reply, and the hook is not called
// when nothing is left at the grace's end. Fault caught: a grace cut short, or every request
// of a stop answered 503.
TEST(HttpStop, AHandlerThatEndsWithinTheGraceKeepsItsReply) {
  auto waits = std::make_shared<Waits>();
  HttpServerOptions options;
  options.port = 0;
  options.stopTimeout = 10s;
  bool hookCalled = false;
  options.onGraceEnd = [&hookCalled] { hookCalled = true; };
  HttpServer server(options, [waits](const HttpRequest&) {
    std::unique_lock lock(waits->mu);
    ++waits->begun;
    waits->cv.notify_all();
    waits->cv.wait(lock, [&] { return waits->released; });
    return HttpResponse{200, "done", "text/plain", ""};
  });
  server.Start();
  const uint16_t port = server.Port();
  auto reply = std::async(std::launch::async, [port] { return Exchange(port, "/held"); });
  {
    std::unique_lock lock(waits->mu);
    ASSERT_TRUE(waits->cv.wait_for(lock, 30s, [&] { return waits->begun == 1; }));
  }
  auto stopping = std::async(std::launch::async, [&server] { return server.Stop(); });
  {
    std::lock_guard lock(waits->mu);
    waits->released = true;
    waits->cv.notify_all();
  }
  ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(stopping.get());
  const std::string text = reply.get();
  EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n\r\ndone"), std::string::npos) << text;
  EXPECT_FALSE(hookCalled);
}

}  // namespace
}  // namespace velmora::http

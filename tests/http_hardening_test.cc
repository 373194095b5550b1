// The HTTP server against hostile or careless clients, over loopback sockets: requests whose
// framing could smuggle a second request, refusals before a body is read, the bound on the
// memory of bodies, the lane that keeps database waits from taking every thread, idle
// connections and stalled request heads closed to make room at the cap, the idle time-out
// between requests, and file replies that cost a piece of memory, not the file. Each case
// names the fault it catches; each was checked to fail with that fault planted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/blocking.h"
#include "platform/http/http_server.h"
#include "tests/descriptors_taken.h"
#include "tests/http_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::BuildRequest;
using testing::Connection;
using testing::Fetch;

// Gates that handlers wait at, each opened by the test; every wait is bounded, so that a
// failing test ends instead of hanging.
class Gates {
 public:
  // Marks `name` reached, then waits (inside a BlockingScope) until it opens.
  bool Pass(const std::string& name) {
    BlockingScope waiting;
    std::unique_lock lock(mu_);
    reached_.push_back(name);
    cv_.notify_all();
    return cv_.wait_for(lock, 30s, [&] { return open_.count(name) > 0 || all_; });
  }
  void Open(const std::string& name) {
    std::lock_guard lock(mu_);
    open_[name] = true;
    cv_.notify_all();
  }
  void OpenAll() {
    std::lock_guard lock(mu_);
    all_ = true;
    cv_.notify_all();
  }
  // Waits until `count` gates were reached; the names in the order they were.
  std::vector<std::string> WaitReached(size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return reached_.size() >= count; });
    return reached_;
  }
  size_t Reached() {
    std::lock_guard lock(mu_);
    return reached_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> reached_;
  std::map<std::string, bool> open_;
  bool all_ = false;
};

// A server of the test's own: "/hold/<name>" waits at gate <name>, "/size" answers its
// body's size, "/file..." the file the test set for it; every URL handled is recorded.
class Hardening : public ::testing::Test {
 protected:
  Hardening() { options.port = 0; }
  ~Hardening() override {
    gates.OpenAll();
    server.reset();
  }

  void Start() {
    server.emplace(options, [this](const http::HttpRequest& request) {
      {
        std::lock_guard lock(mu);
        handled.push_back(request.url);
        numbers.push_back(request.number);
      }
      http::HttpResponse reply;
      reply.contentType = "text/plain";
      if (request.url.rfind("/hold/", 0) == 0) {
        reply.body = gates.Pass(request.url.substr(6)) ? request.url : "timeout";
      } else if (request.url == "/size") {
        reply.body = std::to_string(request.body.size());
      } else if (auto file = files.find(request.url); file != files.end()) {
        reply.filePath = file->second;
      } else {
        reply.body = "ok";
      }
      return reply;
    });
    server->Start();
    port = server->Port();
  }

  bool Handled(const std::string& url) {
    std::lock_guard lock(mu);
    return std::find(handled.begin(), handled.end(), url) != handled.end();
  }

  http::HttpServerOptions options;
  std::map<std::string, std::string> files;
  Gates gates;
  std::mutex mu;
  std::vector<std::string> handled;
  std::vector<uint64_t> numbers;
  std::optional<http::HttpServer> server;
  uint16_t port = 0;
};

// Faults: a Transfer-Encoding whose last coding is not chunked (or that comes with a
// Content-Length) read as "no body", so that the bytes after the head run as a request of
// their own; a missing or doubled Host let through.
TEST_F(Hardening, AmbiguousFramingGets400AndNothingAfterTheHeadRuns) {
  Start();
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"xchunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
      {"gzip alone", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"chunked, identity",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 400},
      {"chunked in a first field, gzip in the last",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "gzip\r\n\r\n",
       400},
      {"gzip with a length",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", 400},
      {"chunked with a length",
       "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"no Host", "GET /a HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"two Hosts in HTTP/1.0", "GET /a HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection client(port);
    client.Send(c.head + smuggled);
    auto reply = client.Read(20s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Header("connection"), "close");
    EXPECT_TRUE(client.DrainUntilClosed(20s)) << "the connection stayed open";
  }
  EXPECT_FALSE(Handled("/smuggled"));
  EXPECT_FALSE(Handled("/a"));

  // The sound shapes beside them are served.
  struct Served {
    const char* what;
    std::string request;
  } served[] = {
      {"chunked",
       "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n"},
      {"gzip, chunked",
       "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, "
       "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"HTTP/1.0 without Host", "POST /size HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"},
  };
  for (const Served& c : served) {
    SCOPED_TRACE(c.what);
    auto reply = Fetch(port, c.request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "5");
  }
}

// Faults: the body read (or "100 Continue" sent) before earlyReply is asked; a refusal
// sent with a plain close, whose reset loses the reply while the client still sends; a
// bodiless request sent to earlyReply or its connection closed.
TEST_F(Hardening, EarlyReplyRefusesBeforeTheBodyAndTheClientGetsTheReply) {
  std::mutex asked;
  std::vector<http::HttpRequest> early;
  options.earlyReply = [&](const http::HttpRequest& request) -> std::optional<http::HttpResponse> {
    std::lock_guard lock(asked);
    early.push_back(request);
    if (request.headers.find("X-Key: ok") != std::string::npos) return std::nullopt;
    return http::HttpResponse{401, "refused", "text/plain", "", ""};
  };
  Start();

  {
    // The whole body is sent before the reply is read, through a small send buffer: only
    // a server that drains what it refused lets all of it go and the reply arrive.
    Connection client(port);
    client.LimitSendBuffer(64 * 1024);
    EXPECT_TRUE(client.SendAll(BuildRequest("POST", "/size", "", std::string(3 << 20, 'b'))))
        << "the refused body was not drained";
    auto reply = client.Read(20s);
    ASSERT_TRUE(reply) << "the refusal was lost";
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(reply->body, "refused");
    EXPECT_EQ(reply->Header("connection"), "close");
    EXPECT_TRUE(client.DrainUntilClosed(20s));
  }
  {
    // Told to wait for "100 Continue", the client gets the refusal in its place.
    Connection client(port);
    client.Send(
        "POST /size HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
        "Content-Length: 1000000\r\n\r\n");
    auto reply = client.Read(20s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
  }
  {
    // A chunked body is a body too.
    auto reply = Fetch(port,
                       "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                       "\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_EQ(reply.status, 401);
  }
  EXPECT_FALSE(Handled("/size"));
  {
    std::lock_guard lock(asked);
    ASSERT_EQ(early.size(), 3u);
    EXPECT_EQ(early[0].method, "POST");
    EXPECT_EQ(early[0].url, "/size");
    EXPECT_TRUE(early[0].body.empty());
    EXPECT_NE(early[0].headers.find("Content-Length: 3145728"), std::string::npos);
    EXPECT_EQ(early[0].remoteAddress, "127.0.0.1");
    early.clear();
  }

  // Without a body: never asked, handled, and the connection kept.
  Connection kept(port);
  for (int i = 0; i < 2; ++i) {
    kept.Send(BuildRequest("GET", "/plain"));
    auto reply = kept.Read(20s);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
  }
  // Let through: the handler gets the body, under the number earlyReply saw.
  kept.Send(BuildRequest("POST", "/size", "X-Key: ok\r\n", "hello"));
  auto passed = kept.Read(20s);
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->body, "5");
  std::lock_guard lock(asked);
  ASSERT_EQ(early.size(), 1u);
  std::lock_guard handledLock(mu);
  EXPECT_EQ(early[0].number, numbers.back());
}

// The limit is set below bodyLimit, so that only it refuses. Faults: no reservation (or a
// comparison off by one); a chunked body not counted; a reservation never released.
TEST_F(Hardening, BodyMemoryIsBoundAcrossConnections) {
  options.bodyMemoryLimit = 1000;
  options.bodyLimit = 1 << 20;
  Start();
  auto chunked = [](const std::string& url, std::vector<size_t> chunks) {
    std::string r = "POST " + url + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t n : chunks) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      r += size + std::string(n, 'c') + "\r\n";
    }
    return r + "0\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"exactly the limit", BuildRequest("POST", "/size", "", std::string(1000, 'b')), 200},
      {"one byte past it", BuildRequest("POST", "/size", "", std::string(1001, 'b')), 503},
      {"chunks within it", chunked("/size", {400, 600}), 200},
      {"chunks past it", chunked("/size", {600, 401}), 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = Fetch(port, c.request);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 503) {
      EXPECT_EQ(reply.body, "Service Unavailable");
      EXPECT_EQ(reply.Header("connection"), "close");
    }
  }

  // A body held by a handler counts against every other connection until it is handled;
  // its connection stays open after, so that only the end of the request can release it.
  Connection holder(port);
  holder.Send(BuildRequest("POST", "/hold/a", "", std::string(600, 'h')));
  gates.WaitReached(1);
  EXPECT_EQ(Fetch(port, BuildRequest("POST", "/size", "", std::string(600, 'b'))).status, 503);
  gates.Open("a");
  auto held = holder.Read(20s);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 200);
  EXPECT_EQ(Fetch(port, BuildRequest("POST", "/size", "", std::string(600, 'b'))).status, 200)
      << "the held body's reservation was not released";
}

// workerThreads lane handlers block at once; the fifth to eighth park in order, and a
// request outside the lane still finds a thread. Fault: no lane (every handler takes a
// thread, and with five threads the eight blocked ones leave none), or a lane that
// resumes out of order.
TEST_F(Hardening, TheDatabaseLaneLeavesThreadsForEveryOtherRequest) {
  options.workerThreads = 4;
  options.ioThreads = 1;
  options.blockedAfter = 0ms;
  std::mutex seenMu;
  std::condition_variable seenCv;
  int seen = 0;
  options.mayBlock = [&](const http::HttpRequest& request) {
    if (request.url.rfind("/hold/", 0) != 0) return false;
    std::lock_guard lock(seenMu);
    ++seen;
    seenCv.notify_all();
    return true;
  };
  Start();
  auto seenReaches = [&](int count) {
    std::unique_lock lock(seenMu);
    return seenCv.wait_for(lock, 30s, [&] { return seen >= count; });
  };
  std::vector<std::future<std::string>> replies;
  for (int i = 1; i <= 8; ++i) {
    replies.push_back(std::async(std::launch::async, [this, i] {
      return Fetch(port, BuildRequest("GET", "/hold/" + std::to_string(i))).body;
    }));
    // One at a time, so that the order they park in is the order they were sent.
    ASSERT_TRUE(seenReaches(i));
    if (i <= 4) {
      ASSERT_EQ(gates.WaitReached(i).size(), static_cast<size_t>(i));
    }
  }
  auto fast = Fetch(port, BuildRequest("GET", "/fast"));
  EXPECT_EQ(fast.status, 200);
  EXPECT_EQ(fast.body, "ok");
  EXPECT_EQ(gates.Reached(), 4u) << "more lane handlers ran than workerThreads";

  // Each finished handler hands its turn to the longest-parked request.
  for (int i = 1; i <= 4; ++i) {
    gates.Open(std::to_string(i));
    auto reached = gates.WaitReached(4 + i);
    ASSERT_EQ(reached.size(), static_cast<size_t>(4 + i));
    EXPECT_EQ(reached.back(), std::to_string(4 + i));
  }
  gates.OpenAll();
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(replies[i - 1].get(), "/hold/" + std::to_string(i));
}

// Fault: Stop waits for parked requests (which never get a turn while the lane's handler
// blocks) or drops them unanswered.
TEST_F(Hardening, AtStopParkedRequestsGet503) {
  options.workerThreads = 1;
  options.stopTimeout = 100ms;
  std::mutex seenMu;
  std::condition_variable seenCv;
  int seen = 0;
  options.mayBlock = [&](const http::HttpRequest&) {
    std::lock_guard lock(seenMu);
    ++seen;
    seenCv.notify_all();
    return true;
  };
  Start();
  auto running = std::async(std::launch::async,
                            [this] { return Fetch(port, BuildRequest("GET", "/hold/a")).status; });
  gates.WaitReached(1);
  Connection parked(port);
  parked.Send(BuildRequest("GET", "/hold/b"));
  {
    std::unique_lock lock(seenMu);
    ASSERT_TRUE(seenCv.wait_for(lock, 30s, [&] { return seen == 2; }));
  }
  std::future<void> stopping;
  stopping = std::async(std::launch::async, [this] { server->Stop(); });
  auto refused = parked.Read(20s);
  ASSERT_TRUE(refused) << "the parked request was not answered at Stop";
  EXPECT_EQ(refused->status, 503);
  gates.OpenAll();
  EXPECT_EQ(stopping.wait_for(30s), std::future_status::ready);
  running.wait_for(30s);
  EXPECT_EQ(gates.Reached(), 1u) << "a parked handler ran during Stop";
}

// Fault: a kept-alive connection waits readTimeout (an hour here) between requests in
// place of idleTimeout.
TEST_F(Hardening, BetweenRequestsTheIdleTimeOutApplies) {
  options.idleTimeout = 200ms;
  options.readTimeout = 1h;
  Start();
  Connection client(port);
  client.Send(BuildRequest("GET", "/plain"));
  ASSERT_TRUE(client.Read(20s));
  EXPECT_TRUE(client.ClosedByServer(30s)) << "the idle connection was kept past idleTimeout";
}

// A start raises the soft descriptor limit to the hard one, so that a service started under
// a supervisor's low default (1,024) can hold the connections its cap allows. Fault: the
// limit left as the process found it.
TEST_F(Hardening, AStartRaisesTheDescriptorLimitToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 256)
    GTEST_SKIP() << "hard limit too low";
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Start();
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
}

// At the cap, held by idle kept-alive connections, a new client is served and the
// longest-idle connection makes room. Fault: the server only waits for a close (until the
// idle time-out, an hour here), or closes another connection than the longest idle.
TEST_F(Hardening, AtTheCapTheLongestIdleConnectionMakesRoom) {
  options.maxConnections = 8;
  options.idleTimeout = 1h;
  Start();
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<Connection>(port));
    idle.back()->Send(BuildRequest("GET", "/plain"));
    ASSERT_TRUE(idle.back()->Read(20s)) << i;
  }
  Connection fresh(port);
  fresh.Send(BuildRequest("GET", "/fresh"));
  auto reply = fresh.Read(20s);
  ASSERT_TRUE(reply) << "a new client was not served at the cap";
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(idle[0]->ClosedByServer(20s)) << "the longest-idle connection is still open";
  for (int i = 1; i < 8; ++i) {
    idle[i]->Send(BuildRequest("GET", "/plain"));
    EXPECT_TRUE(idle[i]->Read(20s)) << "connection " << i << " was closed in its place";
  }
}

// At the cap, held by kept-alive connections that each then sent part of a request head and
// stopped (slowloris), a new client is served once the oldest head has been at it past the
// grace, and that connection makes room; and a head still arriving within its grace is not
// cut for a new client, even when nothing else could make room. Faults: only idle
// connections make room, so that the new client waits for the read time-out (an hour
// here); another head than the longest closed; the grace not kept.
TEST_F(Hardening, AtTheCapTheLongestUnfinishedHeadMakesRoomPastItsGrace) {
  const std::string half = "GET /plain HTTP/1.1\r\nHo";
  const std::string rest = "st: x\r\n\r\n";
  options.maxConnections = 8;
  options.idleTimeout = 1h;
  options.readTimeout = 1h;
  options.headGrace = 200ms;
  Start();
  std::vector<std::unique_ptr<Connection>> partial;
  for (int i = 0; i < 8; ++i) {
    partial.push_back(std::make_unique<Connection>(port));
    partial.back()->Send(BuildRequest("GET", "/plain"));
    ASSERT_TRUE(partial.back()->Read(20s)) << i;
    partial.back()->Send(half);
  }
  {
    Connection fresh(port);
    fresh.Send(BuildRequest("GET", "/fresh"));
    auto reply = fresh.Read(20s);
    ASSERT_TRUE(reply) << "a new client was not served at a cap held by half-sent heads";
    EXPECT_EQ(reply->status, 200);
  }
  EXPECT_TRUE(partial[0]->ClosedByServer(20s)) << "the longest head is still open";
  for (int i = 1; i < 8; ++i) {
    partial[i]->Send(rest);
    EXPECT_TRUE(partial[i]->Read(20s)) << "connection " << i << " was closed in its place";
  }
  partial.clear();

  // Seven handlers run and a client's head is still arriving, within a grace longer than
  // the test: nothing may make room for a new client, least of all that head. Once whole,
  // it is served, and its connection, idle then, makes the room.
  server.reset();
  options.headGrace = 1h;
  Start();
  std::vector<std::unique_ptr<Connection>> busy;
  for (int i = 0; i < 7; ++i) {
    busy.push_back(std::make_unique<Connection>(port));
    busy.back()->Send(BuildRequest("GET", "/hold/h" + std::to_string(i)));
  }
  ASSERT_EQ(gates.WaitReached(7).size(), 7u);
  Connection working(port);
  working.Send(BuildRequest("GET", "/plain"));
  ASSERT_TRUE(working.Read(20s));
  working.Send(half);
  Connection fresh(port);
  fresh.Send(BuildRequest("GET", "/fresh"));
  // Without the grace the close follows the new client's arrival at once.
  EXPECT_FALSE(working.ClosedByServer(500ms)) << "a head within its grace was cut";
  working.Send(rest);
  EXPECT_TRUE(working.Read(20s)) << "a head within its grace was cut for a new client";
  auto reply = fresh.Read(20s);
  ASSERT_TRUE(reply) << "the connection idle after its request made no room";
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(working.ClosedByServer(20s));
}

// Out of descriptors, an idle connection gives its own to a new client. Fault: a failed
// accept only retried after its pause, which never helps while descriptors stay taken.
TEST_F(Hardening, OutOfDescriptorsAnIdleConnectionMakesRoom) {
  options.idleTimeout = 1h;
  Start();
  Connection idle(port);
  idle.Send(BuildRequest("GET", "/plain"));
  ASSERT_TRUE(idle.Read(20s));
  velmora::testing::DescriptorsTaken taken;
  ASSERT_TRUE(taken.Exhausted());
  taken.GiveOneBack();  // the new client's own socket
  Connection fresh(port);
  fresh.Send(BuildRequest("GET", "/fresh"));
  auto reply = fresh.Read(20s);
  ASSERT_TRUE(reply) << "no descriptor was freed for the new client";
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(idle.ClosedByServer(20s));
}

// A scratch folder of the test's own, removed with it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-files-XXXXXX");
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Written a megabyte at a time, so that the test's own memory stays flat.
void WritePattern(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string piece(1 << 20, '\0');
  for (size_t done = 0; done < bytes;) {
    size_t n = std::min(piece.size(), bytes - done);
    for (size_t i = 0; i < n; ++i) piece[i] = static_cast<char>('a' + (done + i) * 7 % 23);
    out.write(piece.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Faults: a file reply read whole into memory; its length or bytes wrong; a file that
// cannot be opened answered with an empty 200; HEAD sending the body; a file gzipped.
TEST_F(Hardening, FileRepliesGoInPiecesAsTheClientTakesThem) {
  constexpr size_t kLarge = 48u << 20;
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.Path().empty());
  WritePattern(scratch.File("large.bin"), kLarge);
  WritePattern(scratch.File("small.txt"), 5000);
  files = {{"/large", scratch.File("large.bin")},
           {"/small", scratch.File("small.txt")},
           {"/missing", scratch.File("missing.bin")},
           {"/folder", scratch.Path()}};
  Start();

  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string length;
  } cases[] = {
      {"missing", BuildRequest("GET", "/missing"), 500, ""},
      {"a folder", BuildRequest("GET", "/folder"), 500, ""},
      {"gzip allowed", BuildRequest("GET", "/small", "Accept-Encoding: gzip\r\n"), 200, "5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = Fetch(port, c.request);
    EXPECT_EQ(reply.status, c.status);
    if (!c.length.empty()) {
      EXPECT_EQ(reply.Header("content-length"), c.length);
    }
    EXPECT_EQ(reply.Header("content-encoding"), "");
  }
  EXPECT_EQ(Fetch(port, BuildRequest("GET", "/small")).body, ReadWhole(scratch.File("small.txt")));
  {
    // HEAD: the length of the file and no byte of it; the next reply on the connection
    // parses right only if none came.
    Connection client(port);
    client.Send(BuildRequest("HEAD", "/large"));
    auto head = client.ReadHead(20s);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->Header("content-length"), std::to_string(kLarge));
    client.Send(BuildRequest("GET", "/plain"));
    auto next = client.Read(20s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "ok");
  }

  // Eight clients that take the head and stop reading hold a piece each, not the file.
  const size_t before = ResidentBytes();
  std::vector<std::unique_ptr<Connection>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<Connection>(port));
    stalled.back()->Send(BuildRequest("GET", "/large"));
    auto head = stalled.back()->ReadHead(20s);
    ASSERT_TRUE(head) << i;
    EXPECT_EQ(head->Header("content-length"), std::to_string(kLarge));
  }
  const size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
  EXPECT_LT(grown, kLarge / 4) << "eight stalled downloads grew the process by " << grown;
  stalled.clear();

  auto whole = Fetch(port, BuildRequest("GET", "/large"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == ReadWhole(scratch.File("large.bin"))) << "the bytes differ";
}

}  // namespace
}  // namespace velmora

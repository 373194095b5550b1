// The HTTP server's limits and its stop, end to end over loopback sockets: the settings of
// the service component really reach the server, and the server holds to them with clients
// that send too much, never read, or come when it cannot take them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pipeline/data_module.h"
#include "pipeline/rest_service_pooler.h"
#include "pipeline/server_events.h"
#include "platform/http/http_server.h"
#include "tests/descriptors_taken.h"
#include "tests/http_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::BasicHeader;
using testing::BuildRequest;
using testing::Connection;

// Larger than the socket buffers of both ends together, so that a client that does not
// read stalls the server's write.
constexpr size_t kLargeReply = 48u << 20;

// Tells a test that a handler has begun, hence that its request is in flight.
struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
  void Set() {
    std::lock_guard lock(mu);
    set = true;
    cv.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mu);
    set = false;
  }
  bool Wait() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [this] { return set; });
  }
};
Latch gLargeReplyBegun;

// "Eco" answers "ok" to any method and body; "Grande" answers kLargeReply bytes.
class LimitsDataModule : public pipeline::TServerMethodDataModule {
 public:
  LimitsDataModule() : TServerMethodDataModule("LimitsDataModule") {
    auto& events = AddComponent<pipeline::TDWServerEvents>("SEV");
    pipeline::TDWEvent& eco = events.Events.Add("Eco");
    eco.JsonMode = formats::TJsonMode::jmPureJSON;
    eco.OnReplyEvent = [](formats::TDWParams&, std::string& r) { r = "ok"; };
    pipeline::TDWEvent& grande = events.Events.Add("Grande");
    grande.JsonMode = formats::TJsonMode::jmPureJSON;
    grande.OnReplyEvent = [](formats::TDWParams&, std::string& r) {
      gLargeReplyBegun.Set();
      r = std::string(kLargeReply, 'g');
    };
  }
};

// Connects until the server refuses: its listener is closed, so Stop is under way.
bool WaitUntilRefused(uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      Connection probe(port);
    } catch (const std::runtime_error&) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class LimitsService : public ::testing::Test {
 protected:
  void SetUp() override {
    service.ServicePort = 0;
    service.ServerThreadPoolCount = 4;
    service.SetServerMethodClass(pipeline::ClassOf<LimitsDataModule>("LimitsDataModule"));
  }
  void Start() {
    service.SetActive(true);
    port = service.BoundPort();
  }

  pipeline::TRESTServicePooler service;
  uint16_t port = 0;
};

TEST_F(LimitsService, HeaderAndBodyLimitsBelowTheLibraryDefaults) {
  // The HTTP library's own request limits are 8 KiB of header and 1 MiB of body: with
  // smaller settings only the settings can refuse these requests.
  service.HeaderLimit = 1024;
  service.BodyLimit = 1000;
  Start();
  // A request of exactly `headerBytes` bytes of header (request line and blank line
  // included) and `bodyBytes` of body.
  auto request = [](size_t headerBytes, size_t bodyBytes) {
    std::string head = "POST /Eco HTTP/1.1\r\nHost: x\r\n" + BasicHeader() +
                       "Content-Length: " + std::to_string(bodyBytes) + "\r\nX-Pad: ";
    head += std::string(headerBytes - head.size() - 4, 'p') + "\r\n\r\n";
    return head + std::string(bodyBytes, 'b');
  };
  struct Case {
    size_t headerBytes, bodyBytes;
    int status;
  } cases[] = {
      {1024, 0, 200}, {1025, 0, 431}, {200, 1000, 200}, {200, 1001, 413}, {1024, 1000, 200}};
  for (const Case& c : cases) {
    testing::RawResponse r = testing::Fetch(port, request(c.headerBytes, c.bodyBytes));
    EXPECT_EQ(r.status, c.status) << c.headerBytes << " bytes of header, " << c.bodyBytes
                                  << " of body: " << r.body;
  }
}

TEST_F(LimitsService, BodyMemoryLimitBelowTheBodyLimit) {
  // A body within BodyLimit that does not fit the memory all bodies may hold: only the
  // service's setting, passed on to the server, can refuse it.
  service.BodyMemoryLimit = 1000;
  Start();
  struct Case {
    size_t bodyBytes;
    int status;
  } cases[] = {{1000, 200}, {2000, 503}};
  for (const Case& c : cases) {
    testing::RawResponse r = testing::Fetch(
        port, BuildRequest("POST", "/Eco", BasicHeader(), std::string(c.bodyBytes, 'b')));
    EXPECT_EQ(r.status, c.status) << c.bodyBytes << " bytes of body";
  }
}

TEST_F(LimitsService, AtMaxConnectionsTheNextClientWaitsForOneToClose) {
  service.MaxConnections = 2;
  Start();
  std::string eco = BuildRequest("GET", "/Eco", BasicHeader());
  // Both open connections are in the middle of a request, so that neither is idle and
  // none can be closed to make room.
  const std::string head = "GET /Eco HTTP/1.1\r\nHost: x\r\n";
  std::optional<Connection> first(port);
  Connection second(port);
  first->Send(head);
  second.Send(head);
  Connection third(port);  // queued by the system, not taken by the server
  third.Send(eco);
  EXPECT_FALSE(third.Read(500ms)) << "a third connection was served beside two open ones";
  first.reset();
  auto r = third.Read();
  ASSERT_TRUE(r) << "the third connection was not served after the first closed";
  EXPECT_EQ(r->status, 200);
  second.Send(BasicHeader() + "\r\n");
  auto own = second.Read();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
}

TEST_F(LimitsService, AtMaxConnectionsTheLongestIdleMakesRoom) {
  service.MaxConnections = 2;
  Start();
  std::string eco = BuildRequest("GET", "/Eco", BasicHeader());
  Connection first(port);
  Connection second(port);
  for (Connection* c : {&first, &second}) {  // both served, then idle between requests
    c->Send(eco);
    auto r = c->Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  second.Send("GET /Eco HTTP/1.1\r\n");  // busy again: a request has begun
  Connection third(port);
  third.Send(eco);
  auto r = third.Read();
  ASSERT_TRUE(r) << "no idle connection was closed to make room";
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(first.ClosedByServer(20s)) << "the idle connection stayed open at the cap";
  second.Send("Host: x\r\n" + BasicHeader() + "\r\n");
  auto own = second.Read();
  ASSERT_TRUE(own) << "the busy connection was closed in place of the idle one";
  EXPECT_EQ(own->status, 200);
}

TEST_F(LimitsService, StopTimeoutIsTheGraceOfRepliesInFlight) {
  // A grace far longer than the default, and no read time-out that could end the write.
  service.StopTimeout = 1h;
  service.ReadTimeout = 1h;
  Start();
  // The stop tests declare the client after the future of the stopping thread: on any
  // failure the client goes first, so that waiting for Stop cannot hang the test.
  std::future<void> stopping;
  gLargeReplyBegun.Reset();
  Connection client(port);
  client.Send(BuildRequest("GET", "/Grande", BasicHeader()));
  ASSERT_TRUE(gLargeReplyBegun.Wait());
  stopping = std::async(std::launch::async, [this] { service.SetActive(false); });
  ASSERT_TRUE(WaitUntilRefused(port));
  // Not reading for longer than the default grace: only the setting keeps the reply going.
  std::this_thread::sleep_for(http::HttpServerOptions().stopTimeout + 1s);
  auto reply = client.Read(60s);
  ASSERT_TRUE(reply) << "the reply was cut off before the grace was over";
  EXPECT_EQ(reply->body.size(), kLargeReply);
  EXPECT_TRUE(client.ClosedByServer(60s));
  EXPECT_EQ(stopping.wait_for(60s), std::future_status::ready);
}

// A server of its own. Its handler answers "/big" with kLargeReply bytes, "/held" with
// "late" once the test opens the gate (or after a generous limit), anything else with "ok".
class StopServer : public ::testing::Test {
 protected:
  void Start(std::chrono::milliseconds stopTimeout) {
    http::HttpServerOptions options;
    options.port = 0;
    options.workerThreads = 2;
    options.readTimeout = 1h;  // only Stop ends a stalled read or write, or an idle client
    options.idleTimeout = 1h;
    options.stopTimeout = stopTimeout;
    server.emplace(options, [this](const http::HttpRequest& request) {
      http::HttpResponse reply;
      begun.Set();
      if (request.url == "/big") {
        reply.body.assign(kLargeReply, 'g');
      } else if (request.url == "/held") {
        gate.Wait();
        reply.body = "late";
      } else {
        reply.body = "ok";
      }
      return reply;
    });
    server->Start();
  }
  // Connects a client, sends it `target` and returns once the handler has begun.
  void InFlight(std::optional<Connection>& client, const std::string& target) {
    client.emplace(server->Port());
    client->Send(BuildRequest("GET", target));
    ASSERT_TRUE(begun.Wait());
  }

  Latch begun;
  Latch gate;
  std::optional<http::HttpServer> server;
};

TEST_F(StopServer, StopClosesAClientThatNeverReads) {
  Start(200ms);
  std::future<void> stopping;
  std::optional<Connection> client;
  ASSERT_NO_FATAL_FAILURE(InFlight(client, "/big"));  // and reads nothing
  stopping = std::async(std::launch::async, [this] { server->Stop(); });
  ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready)
      << "Stop waited for a client that does not read";
  std::optional<size_t> received = client->DrainUntilClosed(30s);
  ASSERT_TRUE(received) << "the connection stayed open after Stop";
  EXPECT_LT(*received, kLargeReply);
}

TEST_F(StopServer, AHandlerThatReturnsAfterTheGraceGets503AndItsConnectionClosed) {
  Start(0ms);
  // A request whose body never comes: not in flight, and with no read time-out, so only
  // the end of Stop's grace closes its connection. The "100 Continue" shows that the
  // server is reading the body.
  Connection waiting(server->Port());
  waiting.Send(
      "POST /small HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: 10\r\n\r\n");
  auto proceed = waiting.Read();
  ASSERT_TRUE(proceed);
  ASSERT_EQ(proceed->status, 100);
  std::future<void> stopping;
  std::optional<Connection> client;
  ASSERT_NO_FATAL_FAILURE(InFlight(client, "/held"));
  stopping = std::async(std::launch::async, [this] { server->Stop(); });
  ASSERT_TRUE(waiting.ClosedByServer(60s));  // the grace is over
  gate.Set();
  // The handler's own reply is never written after the grace: its client is told that the
  // service stops, and the connection closes.
  auto late = client->Read(60s);
  ASSERT_TRUE(late) << "no reply after the grace";
  EXPECT_EQ(late->status, 503);
  EXPECT_EQ(late->body, "Service stopping");
  EXPECT_TRUE(client->ClosedByServer(60s));
  EXPECT_EQ(stopping.wait_for(60s), std::future_status::ready);
}

TEST_F(StopServer, AcceptingResumesOnceDescriptorsAreFree) {
  Start(1s);
  // Served once while descriptors last: the sanitizer build needs a descriptor of its own
  // the first time it checks an object's dynamic type, so every type on the accept path
  // is met here first. The connection stays open: its closing would free a descriptor
  // for the server while they should be exhausted.
  Connection first(server->Port());
  first.Send(BuildRequest("GET", "/small"));
  auto served = first.Read();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "ok");
  // A request in flight, so that it is not idle: out of descriptors the server would close
  // an idle connection to accept, and only a retry once descriptors are free is tested here.
  begun.Reset();
  first.Send(BuildRequest("GET", "/held"));
  ASSERT_TRUE(begun.Wait());
  std::optional<Connection> client;
  {
    velmora::testing::DescriptorsTaken exhausted;
    ASSERT_TRUE(exhausted.Exhausted());
    exhausted.GiveOneBack();
    client.emplace(server->Port());  // connected in the listen queue; the server cannot accept
    client->Send(BuildRequest("GET", "/small"));
    EXPECT_FALSE(client->Read(500ms)) << "served although descriptors were exhausted";
  }
  auto reply = client->Read(30s);
  ASSERT_TRUE(reply) << "the server did not accept again once descriptors were free";
  EXPECT_EQ(reply->body, "ok");
  gate.Set();
  auto held = first.Read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "late");
}

}  // namespace
}  // namespace velmora

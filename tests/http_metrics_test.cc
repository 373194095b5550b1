// The HTTP server's connection metrics over real sockets: connections open, and what the
// cap does to a new client (accepting paused, the longest-idle connection closed for it).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/http/http_server.h"
#include "platform/metrics/service_metrics.h"
#include "tests/http_client.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Catches: a connection not counted when listed, or not uncounted when it closes (the
// gauge drifts with every eviction); a client that waited at the cap or an eviction left
// uncounted, or the wait's mark not cleared for the next pause.
TEST(HttpMetrics, ConnectionsOpenAndClosedAtTheCap) {
  http::HttpServerOptions options;
  options.port = 0;
  options.maxConnections = 3;
  options.idleTimeout = 1h;
  http::HttpServer server(options, [](const http::HttpRequest&) {
    return http::HttpResponse{200, "ok", "text/plain", "", ""};
  });
  server.Start();
  const int64_t open0 = metrics::HttpConnectionsOpen().Value();
  const uint64_t paused0 = metrics::HttpClientsWaitedAtCap().Value();
  const uint64_t closed0 = metrics::HttpConnectionsClosedAtCap().Value();

  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Connection>(server.Port()));
    idle.back()->Send(BuildRequest("GET", "/a"));
    ASSERT_TRUE(idle.back()->Read(20s)) << i;
    EXPECT_EQ(metrics::HttpConnectionsOpen().Value() - open0, i + 1) << i;
  }
  // Each new client at the cap waits once, and the longest idle connection closes for it.
  for (int round = 1; round <= 2; ++round) {
    auto fresh = std::make_unique<Connection>(server.Port());
    fresh->Send(BuildRequest("GET", "/fresh"));
    ASSERT_TRUE(fresh->Read(20s)) << round;
    EXPECT_TRUE(idle.front()->ClosedByServer(20s)) << round;
    idle.erase(idle.begin());
    idle.push_back(std::move(fresh));
    EXPECT_EQ(metrics::HttpConnectionsOpen().Value() - open0, 3) << round;
    EXPECT_EQ(metrics::HttpClientsWaitedAtCap().Value() - paused0, static_cast<uint64_t>(round));
    EXPECT_EQ(metrics::HttpConnectionsClosedAtCap().Value() - closed0,
              static_cast<uint64_t>(round));
  }
  server.Stop();
  EXPECT_EQ(metrics::HttpConnectionsOpen().Value(), open0) << "closed connections still count";
}

}  // namespace
}  // namespace velmora::testing

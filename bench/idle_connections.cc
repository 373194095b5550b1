// Holds many idle keep-alive connections open to a server on loopback, so that a script can
// read the server's resident memory per idle connection (bench/http_bench.sh). Each connection
// sends one GET /getEstados with credentials and reads its reply, one connection after the
// other (so the server's listen queue never overflows); then "held N ..." goes to standard
// output and every connection stays open and idle until a line, or the end, of standard
// input. Last it reports how many the server kept open and how long the first one had been
// idle, and fails when a reply was not 200 or the server closed a connection meanwhile.
//   idle_connections PORT COUNT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::testing::Connection;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[1]) <= 0 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: idle_connections PORT COUNT\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const auto count = static_cast<size_t>(std::atoi(argv[2]));
  const std::string request =
      velmora::testing::BuildRequest("GET", "/getEstados", velmora::testing::BasicHeader());

  std::vector<std::unique_ptr<Connection>> held;
  held.reserve(count);
  const Clock::time_point start = Clock::now();
  Clock::time_point firstIdle;
  try {
    while (held.size() < count) {
      auto c = std::make_unique<Connection>(port);
      c->Send(request);
      auto reply = c->Read(std::chrono::seconds(10));
      if (!reply || reply->status != 200) {
        const std::string what =
            reply ? "status " + std::to_string(reply->status) : "no reply within 10 s";
        std::fprintf(stderr, "idle_connections: connection %zu of %zu: %s\n", held.size() + 1,
                     count, what.c_str());
        return 1;
      }
      if (held.empty()) firstIdle = Clock::now();
      held.push_back(std::move(c));
    }
  } catch (const std::exception& e) {
    // Usually the descriptor limit (ulimit -n) of this process.
    std::fprintf(stderr, "idle_connections: connection %zu of %zu: %s\n", held.size() + 1, count,
                 e.what());
    return 1;
  }
  std::printf("held %zu connections, opened in %.2f s\n", count, SecondsSince(start));
  std::fflush(stdout);

  std::string line;
  std::getline(std::cin, line);
  size_t open = 0;
  for (const auto& c : held) {
    if (!c->ClosedByServer(std::chrono::milliseconds(0))) ++open;
  }
  std::printf("still open: %zu of %zu, the first one idle for %.1f s\n", open, count,
              SecondsSince(firstIdle));
  return open == count ? 0 : 1;
}

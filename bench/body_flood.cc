// Sends large bodies without credentials to a server on loopback, all connections at once,
// for a script that reads the server's peak memory around it (bench/stall_bench.sh). Each
// connection sends a POST head announcing BYTES of body, then the body in pieces of 1 MiB
// until it is all sent or the server stops taking it (it answered and closed), then reads
// what the server answered. Reports the statuses and how much of the bodies went out.
//   body_flood PORT CONNECTIONS BYTES PATH
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  int status = 0;  // 0: no reply
  size_t sent = 0;
};

// One connection's whole run; bounded by `deadline`.
Outcome Flood(uint16_t port, size_t bytes, const std::string& path, Clock::time_point deadline) {
  Outcome out;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return out;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return out;
  }
  const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(bytes) + "\r\n\r\n";
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string piece(1 << 20, 'x');
  std::string reply;
  char buffer[4096];
  bool sending = true;
  while (Clock::now() < deadline) {
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (p.revents & POLLIN) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;  // the server closed
      reply.append(buffer, static_cast<size_t>(n));
      if (reply.find("\r\n\r\n") != std::string::npos && !sending) break;
    }
    if (sending && (p.revents & POLLOUT)) {
      size_t want = std::min(piece.size(), bytes - out.sent);
      ssize_t n = send(fd, piece.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        sending = false;  // reset or closed by the server
      } else {
        out.sent += static_cast<size_t>(n);
        if (out.sent == bytes) sending = false;
      }
    }
    if (p.revents & (POLLERR | POLLHUP)) break;
  }
  if (reply.rfind("HTTP/1.1 ", 0) == 0) out.status = std::atoi(reply.c_str() + 9);
  close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::atoi(argv[1]) <= 0 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: body_flood PORT CONNECTIONS BYTES PATH\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const int connections = std::atoi(argv[2]);
  const size_t bytes = std::strtoull(argv[3], nullptr, 10);
  const std::string path = argv[4];
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);

  std::mutex mu;
  std::map<int, int> statuses;
  std::atomic<size_t> sent{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      Outcome o = Flood(port, bytes, path, deadline);
      sent += o.sent;
      std::lock_guard lock(mu);
      ++statuses[o.status];
    });
  }
  for (auto& t : threads) t.join();
  std::printf("statuses:");
  for (auto [status, count] : statuses) std::printf(" %d x%d", status, count);
  std::printf("\nbody bytes sent: %.1f MiB of %.1f MiB\n", sent / 1048576.0,
              static_cast<double>(bytes) * connections / 1048576.0);
  return 0;
}

/*
 * Drives one loopback TCP connection with blocking calls: requests go out as the exact bytes
 * given, and replies are cut out of a byte buffer that outlives each read. The head and body reads
 * loop on Fill until the buffer holds enough, then erase what they used, so the bytes of a
 * pipelined reply wait for the next read. Draining counts and drops the buffered bytes, while the
 * check for a close reads the socket directly. Time limits become fixed points on the steady
 * clock, so a trickle of bytes does not extend them.
 */
#include "tests/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "formats/base64.h"
#include "platform/text/strings.h"

namespace velmora::testing {

Connection::Connection(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("connect failed");
  }
  timeval limit{5, 0};  // a send that cannot go on gives up rather than hang the test
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::Send(const std::string& bytes) {
  SendAll(bytes);  // the server may close early (limits): the reply tells
}

bool Connection::SendAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take only part of the bytes, so each round goes on from the count sent.
    // MSG_NOSIGNAL turns a connection closed by the server into an error here; without it SIGPIPE
    // would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void Connection::LimitSendBuffer(int bytes) {
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

bool Connection::Fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A negative timeout makes poll wait without end, so a deadline already passed has to return
  // before it.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<size_t>(n));
  return true;
}

std::optional<RawResponse> Connection::ReadHead(std::chrono::milliseconds limit) {
  return ReadHeadUntil(std::chrono::steady_clock::now() + limit);
}

std::optional<RawResponse> Connection::ReadHeadUntil(
    std::chrono::steady_clock::time_point deadline) {
  size_t headerEnd;
  while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) return std::nullopt;
  }
  RawResponse r;
  std::string head = pending_.substr(0, headerEnd);
  pending_.erase(0, headerEnd + 4);
  size_t lineEnd = head.find("\r\n");
  // In "HTTP/1.1 200 OK" the three digits of the status begin at offset 9.
  r.status = std::stoi(head.substr(9, 3));
  // The terminator was cut off with the head, so a reply without fields has no line end left and
  // the loop is skipped.
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? head.size() : end + 2;
    size_t colon = line.find(':');
    // A repeated field keeps its last value.
    r.headers[text::LowerAscii(line.substr(0, colon))] = text::Trim(line.substr(colon + 1));
  }
  return r;
}

std::optional<RawResponse> Connection::Read(std::chrono::milliseconds limit) {
  // One deadline covers head and body together.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<RawResponse> r = ReadHeadUntil(deadline);
  if (!r) return std::nullopt;
  size_t length =
      std::stoul(r->Header("content-length").empty() ? "0" : r->Header("content-length"));
  while (pending_.size() < length) {
    if (!Fill(deadline)) return std::nullopt;
  }
  r->body = pending_.substr(0, length);
  // Bytes past the declared length belong to the next reply and stay pending.
  pending_.erase(0, length);
  return r;
}

std::optional<size_t> Connection::DrainUntilClosed(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  // What earlier reads had buffered counts as received too.
  size_t total = pending_.size();
  pending_.clear();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    // Short waits let the loop look at the deadline again about every 100 ms.
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
  }
  return std::nullopt;
}

bool Connection::ClosedByServer(std::chrono::milliseconds limit) {
  // A reply may come first (a refusal before the body, a 408): it is read past, and the
  // close looked for until the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    for (;;) {
      // Empties the socket without blocking; once nothing is left, the outer loop polls again with
      // the time that remains.
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) return true;  // reset
        break;
      }
    }
  }
}

std::string BuildRequest(const std::string& method, const std::string& target,
                         const std::string& headers, const std::string& body) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers;
  // A POST or PUT with an empty body still declares a length of 0, while a GET or DELETE without a
  // body declares none.
  if (!body.empty() || method == "POST" || method == "PUT") {
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return r + "\r\n" + body;
}

std::string BasicHeader(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + formats::EncodeStrings(user + ":" + password) + "\r\n";
}

RawResponse Fetch(uint16_t port, const std::string& request) {
  Connection c(port);
  c.Send(request);
  auto r = c.Read();
  if (!r) throw std::runtime_error("no reply");
  return *r;
}

}  // namespace velmora::testing

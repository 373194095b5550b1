// A small blocking HTTP/1.1 client over a raw socket, for end-to-end tests: it sends
// exactly the bytes a test gives and reads replies with a time limit, so that malformed,
// stalled or pipelined requests can be written by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmora::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Connection {
 public:
  explicit Connection(uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Send(const std::string& bytes);
  // Whether every byte went (Send gives up silently when the server stops taking them).
  bool SendAll(const std::string& bytes);
  // A fixed, small send buffer: what the server does not read soon holds this client up.
  void LimitSendBuffer(int bytes);
  // The status and fields of the next reply, leaving its body unread (bytes of it that came
  // along stay pending); nothing when the limit passed or the server closed first.
  std::optional<RawResponse> ReadHead(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // One reply (Content-Length framed); nothing when the server closed the connection or
  // the time limit passed.
  std::optional<RawResponse> Read(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Whether the server closes the connection within the limit; a reply sent before the
  // close is read past.
  bool ClosedByServer(std::chrono::milliseconds limit);
  // Reads and drops everything until the server closes the connection; the number of
  // bytes read, or nothing when the limit passed first.
  std::optional<size_t> DrainUntilClosed(std::chrono::milliseconds limit);

 private:
  // Reads what the socket has into pending_; false at the deadline or the connection's end.
  bool Fill(std::chrono::steady_clock::time_point deadline);
  std::optional<RawResponse> ReadHeadUntil(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;
};

// A whole request: method, target, extra header lines ("Name: value\r\n" each) and body.
std::string BuildRequest(const std::string& method, const std::string& target,
                         const std::string& headers = {}, const std::string& body = {});
std::string BasicHeader(const std::string& user = "rolbe", const std::string& password = "rolbe");
// One request on a fresh connection.
RawResponse Fetch(uint16_t port, const std::string& request);

}  // namespace velmora::testing

// Connection: what the server's bookkeeping (the cap, the sweep, Stop) sees of one client
// connection, and the strand-bound socket every connection is made over. Internal to
// platform/http: its Asio types stay in this folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// After <utility>: Asio's C++20 headers use std::exchange without including it.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

namespace velmora::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
// A connection's socket carries its strand as a concrete executor: no type-erased
// executor to copy and free on every operation.
using Strand = net::strand<net::io_context::executor_type>;
using StrandSocket = net::basic_stream_socket<tcp, Strand>;

// What the server's bookkeeping (the cap, the sweep, Stop) sees of a connection, whether
// its bytes travel in the clear or over TLS.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Start() = 0;
  // Closes the connection on its strand (stop, or a passed deadline).
  virtual void Close() = 0;
  // Closes the connection on its strand if it still waits for a request none of whose
  // bytes came; otherwise it no longer counts as idle, and the server looks again.
  // `seenAt` is when the server looked (a head found begun is dated to it).
  virtual void CloseIfIdle(int64_t seenAt) = 0;
  // Looks, on its strand, whether a connection that counts as idle has bytes of a request
  // after all, and if so dates its head to `seenAt`; closes nothing.
  virtual void ProbeIdle(int64_t seenAt) = 0;
  // Closes the connection on its strand if it is still receiving the request head it has
  // been at for longer than the head grace; otherwise the server looks again.
  virtual void CloseIfStalled() = 0;

  // Whether its handler is running (a call of the server's handler, not yet returned).
  bool Handling() const { return handling_.load(std::memory_order_acquire); }

  // Whether the deadline passed while no worker holds the connection.
  bool Expired(std::chrono::steady_clock::time_point now) const {
    return !busy_.load(std::memory_order_acquire) &&
           now.time_since_epoch().count() > deadline_.load(std::memory_order_relaxed);
  }
  // Since when it waits for a request with none begun; 0: it does not.
  int64_t IdleSince() const { return idleSince_.load(std::memory_order_relaxed); }
  // Since when it is known to be receiving a request head that has not come whole; 0: it
  // is not (idle, or past its head). Known from the first look at it that found bytes.
  int64_t HeadSince() const { return headSince_.load(std::memory_order_relaxed); }

 protected:
  void SetDeadline(std::chrono::milliseconds after) {
    deadline_.store((std::chrono::steady_clock::now() + after).time_since_epoch().count(),
                    std::memory_order_relaxed);
  }

  std::atomic<bool> busy_{false};
  std::atomic<bool> handling_{false};
  std::atomic<int64_t> deadline_{INT64_MAX};
  std::atomic<int64_t> idleSince_{0};
  std::atomic<int64_t> headSince_{0};
};

}  // namespace velmora::http

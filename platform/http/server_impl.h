// HttpServer::Impl: the server's bookkeeping, that is accepting, the cap on connections, the
// sweep of passed deadlines, the body memory all connections share, and Stop. The sessions
// (session.h) reach it through their server_. Internal to platform/http.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

// After <utility>: Asio's C++20 headers use std::exchange without including it.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
// clang-format on

#include "platform/http/connection.h"
#include "platform/http/http_server.h"
#include "platform/http/lane.h"
#include "platform/http/runners.h"

namespace velmora::http {

class HttpServer::Impl {
 public:
  Impl(HttpServerOptions options, HttpHandler handler)
      : options_(std::move(options)),
        handler_(std::move(handler)),
        headGraceTicks_(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.headGrace)
                .count()) {}

  void Start();
  // False when handlers were still running at its last bound: the run's state is then left
  // to them, never freed (HttpServer::Stop makes a fresh Impl).
  bool Stop();

  // Constant after construction.
  const HttpServerOptions options_;
  const HttpHandler handler_;
  const int64_t headGraceTicks_;  // options_.headGrace in steady-clock ticks

  // Valid while running; created and destroyed only by Start and Stop (the controlling
  // thread). The acceptor and its two timers are used on the acceptor's strand only, the
  // sweeper on a strand of its own.
  std::unique_ptr<net::io_context> ioc_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::unique_ptr<net::steady_timer> acceptRetry_;
  std::unique_ptr<net::steady_timer> roomRetry_;  // at the cap: a head's grace runs out
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard_;
  std::unique_ptr<Runners> runners_;  // the pool: I/O and handlers
  std::unique_ptr<net::steady_timer> sweeper_;
  std::unique_ptr<net::ssl::context> tls_;      // HTTPS: shared by every connection
  std::unique_ptr<Lane> lane_;                  // with mayBlock only: its handlers' turns
  std::unique_ptr<net::steady_timer> trimmer_;  // on a strand of its own: LargeWorkDone
  uint16_t port_ = 0;
  bool running_ = false;

  // The acceptor's strand only: the pause before the next try after a failed accept, and
  // whether a wait for a client to queue up is pending (at the cap).
  std::chrono::milliseconds acceptDelay_{0};
  bool clientWaitPending_ = false;

  std::atomic<uint64_t> requestNumber_{0};
  std::atomic<bool> stopping_{false};  // from the start of Stop
  std::atomic<bool> closing_{false};   // from the end of Stop's grace: handlers answer 503
  std::atomic<bool> sweeping_{false};
  std::atomic<bool> atCap_{false};         // a copy of acceptPaused_ the request path reads
  std::atomic<size_t> bodyBytes_{0};       // reserved by the bodies being read or handled
  std::atomic<bool> trimPending_{false};   // the trimmer waits to give memory back
  std::atomic<int64_t> lastLargeWork_{0};  // steady-clock ticks: the last large request's end

  // Requests being handled or whose replies are not yet written, the live sessions, and
  // whether accepting waits for one of them to close (at maxConnections). Protected by mu_.
  // A session's raw pointer stays valid while it is listed: it unlists itself as it dies.
  struct Listed {
    std::weak_ptr<Connection> weak;
    Connection* raw;
  };
  std::mutex mu_;
  std::condition_variable idle_;
  int inFlight_ = 0;
  uint64_t nextSession_ = 0;
  std::unordered_map<uint64_t, Listed> sessions_;
  bool acceptPaused_ = false;
  bool capWaitCounted_ = false;  // a client queued during this pause was counted

  void BeginRequest() {
    std::lock_guard lock(mu_);
    ++inFlight_;
  }
  void EndRequest() {
    std::lock_guard lock(mu_);
    if (--inFlight_ == 0) idle_.notify_all();
  }
  // A session is gone: its connection no longer counts against the cap.
  void SessionClosed(uint64_t id);
  // At the cap, a connection has become idle, or one asked to make room did not: if a
  // client waits to be accepted, a connection makes room for it (MakeRoom).
  void RoomWanted();

  bool ReserveBody(uint64_t bytes) {
    const size_t limit = options_.bodyMemoryLimit;
    size_t held = bodyBytes_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit || held > limit - bytes) return false;
    } while (!bodyBytes_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
  }
  void ReleaseBody(uint64_t bytes) { bodyBytes_.fetch_sub(bytes, std::memory_order_relaxed); }

  // A request whose body or reply reached kLargeWork (session.h) has ended: it left its peak
  // in the allocator's free lists (an arena per thread), where a long-running service would
  // keep the peak of its largest requests for good. The allocator gives its free memory back
  // once no large request has ended for kTrimDelay, or kTrimAtMost after the first one that
  // asked when they never pause: giving it back after each one made the next one fault its
  // pages in again, and cost a busy service most of its speed.
  void LargeWorkDone();
  static constexpr std::chrono::milliseconds kTrimDelay{1000};
  static constexpr std::chrono::milliseconds kTrimAtMost{10000};

  // Stop's bounds past the grace: how long handlers still running then (told to give up
  // by onGraceEnd) may take to return and have their 503 written, and how long threads
  // with nothing left to run may take to end, once at that deadline and once more after
  // the io_context is stopped.
  static constexpr std::chrono::milliseconds kAfterGrace{1500};
  static constexpr std::chrono::milliseconds kJoinMargin{100};

 private:
  void Accept();
  void OnAccept(beast::error_code ec, StrandSocket socket);
  void RetryAccept();
  void WaitForClient();
  bool MakeRoom();
  void Sweep();
  void WaitToTrim(std::chrono::steady_clock::time_point first);
};

}  // namespace velmora::http

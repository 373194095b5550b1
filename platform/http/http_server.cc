// HttpServer and its Impl's bookkeeping: the start, accepting up to the cap and making room
// at it, the sweep of passed deadlines, and Stop. A connection's own work is session.h's.
#include "platform/http/http_server.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// After <utility>: Asio's C++20 headers use std::exchange without including it.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
// clang-format on

#include "platform/error.h"
#include "platform/http/connection.h"
#include "platform/http/lane.h"
#include "platform/http/runners.h"
#include "platform/http/server_impl.h"
#include "platform/http/session.h"
#include "platform/http/tls_context.h"
#include "platform/keep_forever.h"
#include "platform/metrics/service_metrics.h"
#include "platform/os.h"

namespace velmora::http {

void HttpServer::Impl::Start() {
  if (running_) return;
  // A bad certificate or key fails the start before the port is taken.
  std::unique_ptr<net::ssl::context> tls;
  if (options_.tls)
    tls = MakeServerTlsContext(options_.certificateChainFile, options_.privateKeyFile);
  // The cap on connections is only as good as the descriptors behind it.
  os::RaiseDescriptorLimit();
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int target = options_.ioThreads > 0 ? options_.ioThreads : std::max(cores, 1);
  const int workers = std::max(options_.workerThreads, 1);
  // With a lane, workerThreads handlers may wait in it at once and `target` more threads
  // stay for everything else; without one, every thread may wait.
  const int threads = options_.mayBlock ? workers + target : workers;
  auto ioc = std::make_unique<net::io_context>(threads);
  auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(*ioc));
  beast::error_code ec;
  // Every address of the machine: IPv6 with IPv4 mapped in, or IPv4 alone.
  tcp::endpoint endpoint(net::ip::address_v6::any(), options_.port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(net::ip::v6_only(false), ec);
  if (ec) {
    ec.clear();
    acceptor = std::make_unique<tcp::acceptor>(net::make_strand(*ioc));
    endpoint = tcp::endpoint(net::ip::address_v4::any(), options_.port);
    acceptor->open(endpoint.protocol(), ec);
  }
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw Error(ec.message());
  port_ = acceptor->local_endpoint().port();

  tls_ = std::move(tls);
  ioc_ = std::move(ioc);
  acceptor_ = std::move(acceptor);
  acceptRetry_ = std::make_unique<net::steady_timer>(acceptor_->get_executor());
  roomRetry_ = std::make_unique<net::steady_timer>(acceptor_->get_executor());
  acceptDelay_ = std::chrono::milliseconds(0);
  clientWaitPending_ = false;
  acceptPaused_ = false;
  atCap_ = false;
  lane_ = options_.mayBlock ? std::make_unique<Lane>(workers) : nullptr;
  guard_.emplace(ioc_->get_executor());
  stopping_ = false;
  closing_ = false;
  sweeping_ = true;
  sweeper_ = std::make_unique<net::steady_timer>(net::make_strand(*ioc_));
  trimmer_ = std::make_unique<net::steady_timer>(net::make_strand(*ioc_));
  trimPending_ = false;
  Accept();
  Sweep();
  runners_ = std::make_unique<Runners>(*ioc_, threads, target, options_.blockedAfter);
  runners_->Start();
  running_ = true;
}

void HttpServer::Impl::Accept() {
  if (stopping_) return;
  bool paused;
  {
    std::lock_guard lock(mu_);
    paused = sessions_.size() >= std::max<size_t>(options_.maxConnections, 1);
    if (paused && !acceptPaused_) capWaitCounted_ = false;
    acceptPaused_ = paused;
    atCap_ = paused;
  }
  if (paused) return WaitForClient();  // SessionClosed resumes
  acceptor_->async_accept(
      Strand(ioc_->get_executor()),
      [this](beast::error_code ec, StrandSocket socket) { OnAccept(ec, std::move(socket)); });
}

void HttpServer::Impl::OnAccept(beast::error_code ec, StrandSocket socket) {
  if (stopping_ || !acceptor_->is_open()) return;  // the socket, if any, closes here
  if (ec.value() == EMFILE || ec.value() == ENFILE) {
    // Out of descriptors. The system fails an accept so even with nobody queued, so the
    // server first waits for a client to queue up; then an idle or stalled connection
    // gives its own descriptor up and the next try comes after the shortest pause. Only
    // with none to close does the pause grow.
    acceptor_->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (ec || stopping_) return;
      if (MakeRoom()) acceptDelay_ = std::chrono::milliseconds(0);
      RetryAccept();
    });
    return;
  }
  if (ec) return RetryAccept();
  acceptDelay_ = std::chrono::milliseconds(0);
  beast::error_code nodelay;
  socket.set_option(tcp::no_delay(true), nodelay);
  std::shared_ptr<Connection> session;
  {
    // Listed before its first read (or handshake), so that Stop and the sweep reach it.
    std::lock_guard lock(mu_);
    uint64_t id = ++nextSession_;
    if (tls_) {
      session = std::make_shared<Session<TlsStream>>(std::move(socket), *this, id);
    } else {
      session = std::make_shared<Session<PlainStream>>(std::move(socket), *this, id);
    }
    sessions_[id] = Listed{session, session.get()};
    metrics::HttpConnectionsOpen().Add(1);
  }
  session->Start();
  Accept();
}

// A failed accept (out of descriptors, above all) leaves the client queued: trying again
// at once would fail again at once and spin a core, so the pause grows while the failures
// last, up to a second.
void HttpServer::Impl::RetryAccept() {
  constexpr std::chrono::milliseconds kFirst{5}, kLast{1000};
  acceptDelay_ = std::clamp(acceptDelay_ * 2, kFirst, kLast);
  acceptRetry_->expires_after(acceptDelay_);
  acceptRetry_->async_wait([this](beast::error_code ec) {
    if (!ec) Accept();
  });
}

// At the cap nothing is accepted, but once a client waits in the listen queue a
// connection is closed to make room for it (MakeRoom), rather than have the new client
// wait for an idle one's time-out. With none to close, a close of any resumes, or the end
// of a head's grace looks again.
void HttpServer::Impl::WaitForClient() {
  if (clientWaitPending_) return;
  clientWaitPending_ = true;
  acceptor_->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    clientWaitPending_ = false;
    if (ec || stopping_) return;
    bool paused;
    {
      std::lock_guard lock(mu_);
      paused = acceptPaused_;
      if (paused && !capWaitCounted_) {
        capWaitCounted_ = true;
        metrics::HttpClientsWaitedAtCap().Add();
      }
    }
    if (paused) MakeRoom();
  });
}

void HttpServer::Impl::RoomWanted() {
  net::post(acceptor_->get_executor(), [this] {
    if (stopping_) return;
    bool paused;
    {
      std::lock_guard lock(mu_);
      paused = acceptPaused_;
    }
    if (paused) WaitForClient();
  });
}

// Asks the connection that has waited longest between requests to close; with none
// waiting, the one that has been receiving its request head longest, once past the grace:
// a client that half-sends heads on every connection it may have would otherwise hold the
// cap until its read time-outs, which it can renew. A head still within its grace is
// looked at again when the grace runs out. Busy connections (handler, body, reply) are
// never asked. False when nobody was asked.
bool HttpServer::Impl::MakeRoom() {
  // The connections that count as idle are only known to be so on their strands: a head
  // that has begun shows there alone. So that a cap full of begun heads costs a few scans
  // rather than one per connection, the oldest few are looked at together, the oldest of
  // them asked to close. Heads found begun in one look are dated to it, a tick apart in
  // the order of their waits, so that the longest waiting still counts as the oldest.
  constexpr size_t kProbed = 64;
  std::vector<std::pair<int64_t, const std::weak_ptr<Connection>*>> idleOnes;
  std::vector<std::shared_ptr<Connection>> probed;
  std::shared_ptr<Connection> idle, stalled;
  int64_t headSince = INT64_MAX;
  {
    std::lock_guard lock(mu_);
    const std::weak_ptr<Connection>* headPick = nullptr;
    for (auto& [id, listed] : sessions_) {
      int64_t since = listed.raw->IdleSince();
      if (since != 0) idleOnes.emplace_back(since, &listed.weak);
      since = listed.raw->HeadSince();
      if (since != 0 && since < headSince) {
        headSince = since;
        headPick = &listed.weak;
      }
    }
    if (!idleOnes.empty()) {
      const size_t n = std::min(kProbed, idleOnes.size());
      std::partial_sort(idleOnes.begin(), idleOnes.begin() + n, idleOnes.end(),
                        [](const auto& a, const auto& b) { return a.first < b.first; });
      idle = idleOnes.front().second->lock();
      for (size_t i = 1; i < n; ++i) {
        if (auto other = idleOnes[i].second->lock()) probed.push_back(std::move(other));
      }
    } else if (headPick && Ticks() - headSince >= headGraceTicks_) {
      stalled = headPick->lock();
    }
  }
  const int64_t now = Ticks();
  for (size_t i = 0; i < probed.size(); ++i)
    probed[i]->ProbeIdle(now + 1 + static_cast<int64_t>(i));
  if (idle) {
    idle->CloseIfIdle(now);
    return true;
  }
  if (stalled) {
    stalled->CloseIfStalled();
    return true;
  }
  if (headSince != INT64_MAX) {
    roomRetry_->expires_at(std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(headSince + headGraceTicks_)));
    roomRetry_->async_wait([this](beast::error_code ec) {
      if (!ec) RoomWanted();
    });
  }
  return false;
}

void HttpServer::Impl::SessionClosed(uint64_t id) {
  std::lock_guard lock(mu_);
  if (sessions_.erase(id) != 0) metrics::HttpConnectionsOpen().Add(-1);
  if (acceptPaused_ && !stopping_) {
    acceptPaused_ = false;
    atCap_ = false;
    net::post(acceptor_->get_executor(), [this] { Accept(); });
  }
}

// Connections whose deadline passed are closed by one periodic sweep rather than by a
// timer per read and write.
void HttpServer::Impl::Sweep() {
  auto period = std::min(options_.readTimeout, options_.idleTimeout) / 4;
  period = std::clamp(period, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  sweeper_->expires_after(period);
  sweeper_->async_wait([this](beast::error_code ec) {
    if (ec || !sweeping_) return;
    auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Connection>> expired;
    {
      // The raw pointer is read first: a session locked here for nothing could otherwise
      // die, and unlist itself, under this very lock.
      std::lock_guard lock(mu_);
      for (auto& [id, listed] : sessions_) {
        if (!listed.raw->Expired(now)) continue;
        if (auto s = listed.weak.lock()) expired.push_back(std::move(s));
      }
    }
    for (auto& s : expired) s->Close();
    Sweep();
  });
}

void HttpServer::Impl::LargeWorkDone() {
  const auto now = std::chrono::steady_clock::now();
  lastLargeWork_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  if (trimPending_.exchange(true)) return;  // the pending trim covers this request too
  net::post(trimmer_->get_executor(), [this, now] {
    trimmer_->expires_after(kTrimDelay);
    WaitToTrim(now);
  });
}

// On the trimmer's strand; `first` is when the pending trim was asked for.
void HttpServer::Impl::WaitToTrim(std::chrono::steady_clock::time_point first) {
  trimmer_->async_wait([this, first](beast::error_code ec) {
    if (ec) return;
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point last{
        std::chrono::steady_clock::duration(lastLargeWork_.load(std::memory_order_relaxed))};
    if (now - last < kTrimDelay && now - first < kTrimAtMost) {
      trimmer_->expires_at(std::min(last + kTrimDelay, first + kTrimAtMost));
      return WaitToTrim(first);
    }
    // Cleared first: a request that ends while the memory is given back asks again.
    trimPending_ = false;
    os::ReleaseFreeMemory();
  });
}

bool HttpServer::Impl::Stop() {
  if (!running_) return true;
  running_ = false;
  stopping_ = true;
  std::promise<void> closed;
  net::post(acceptor_->get_executor(), [this, &closed] {
    beast::error_code ec;
    acceptor_->close(ec);
    acceptRetry_->cancel();
    roomRetry_->cancel();
    closed.set_value();
  });
  closed.get_future().wait();
  // Requests waiting for their turn in the lane would outlast any grace: they get 503.
  if (lane_) lane_->Close();
  // The sweep goes on meanwhile: a client past its deadline does not hold the grace.
  std::vector<std::shared_ptr<Connection>> live;
  bool unfinished;
  {
    std::unique_lock lock(mu_);
    idle_.wait_for(lock, options_.stopTimeout, [this] { return inFlight_ == 0; });
    // From here a handler that returns answers 503 (session.h).
    closing_ = true;
    unfinished = inFlight_ > 0;
    for (auto& [id, listed] : sessions_) {
      if (auto s = listed.weak.lock()) live.push_back(std::move(s));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kAfterGrace;
  // The hook cancels what the handlers wait on; it runs on a thread of its own, so that
  // a hook slower than the bound cannot hold Stop.
  std::thread hook;
  std::future<void> hookDone;
  if (unfinished && options_.onGraceEnd) {
    std::promise<void> done;
    hookDone = done.get_future();
    hook = std::thread([cancel = options_.onGraceEnd, done = std::move(done)]() mutable {
      try {
        cancel();
      } catch (...) {
        // The stop goes on regardless: the handlers left are bounded below.
      }
      done.set_value();
    });
  }
  sweeping_ = false;  // read on the sweeper's strand, after which the cancel runs
  net::post(sweeper_->get_executor(), [this] { sweeper_->cancel(); });
  net::post(trimmer_->get_executor(), [this] { trimmer_->cancel(); });
  // A connection whose handler runs writes its 503 once the handler returns, then closes
  // by itself; every other one closes now.
  for (auto& s : live) {
    if (!s->Handling()) s->Close();
  }
  live.clear();
  {
    std::unique_lock lock(mu_);
    idle_.wait_until(lock, deadline, [this] { return inFlight_ == 0; });
    for (auto& [id, listed] : sessions_) {
      if (auto s = listed.weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) s->Close();
  live.clear();
  guard_.reset();
  bool joined = runners_->JoinUntil(deadline + kJoinMargin);
  if (!joined) {
    // A handler that does not return holds its strand's queue and with it the io_context's
    // work: the threads with nothing to run are let go, the stuck ones left behind.
    ioc_->stop();
    joined = runners_->JoinUntil(std::chrono::steady_clock::now() + kJoinMargin);
  }
  if (hook.joinable()) {
    if (hookDone.wait_until(std::chrono::steady_clock::now() + kJoinMargin) ==
        std::future_status::ready) {
      hook.join();
    } else {
      hook.detach();  // it owns a copy of the hook and nothing of the server's
    }
  }
  if (!joined) {
    // Everything of this run stays as it is: a stuck handler, once it returns, goes on in
    // its session, the io_context, the runners and this Impl.
    runners_->Abandon();
    return false;
  }
  runners_.reset();
  acceptRetry_.reset();
  roomRetry_.reset();
  acceptor_.reset();
  sweeper_.reset();
  trimmer_.reset();
  ioc_.reset();  // destroys any handler still queued, and with it its session
  tls_.reset();
  lane_.reset();
  return true;
}

HttpServer::HttpServer(HttpServerOptions options, HttpHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}
HttpServer::~HttpServer() { Stop(); }
void HttpServer::Start() { impl_->Start(); }

bool HttpServer::Stop() {
  if (impl_->Stop()) return true;
  // The stopped run is left to its stuck handlers, deliberately never freed; the server
  // starts afresh with a copy of its settings.
  auto fresh = std::make_unique<Impl>(impl_->options_, impl_->handler_);
  KeepForever(std::shared_ptr<Impl>(std::move(impl_)));
  impl_ = std::move(fresh);
  ++abandonedStops_;
  return false;
}

bool HttpServer::Running() const { return impl_->running_; }
uint16_t HttpServer::Port() const { return impl_->port_; }

}  // namespace velmora::http

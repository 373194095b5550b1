#include "platform/http/http_server.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// After <utility>: Asio's C++20 headers use std::exchange without including it.
// clang-format off
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include "platform/error.h"
#include "platform/http/accept_encoding.h"
#include "platform/http/reply_head.h"
#include "platform/http/runners.h"
#include "platform/http/tls_context.h"

namespace velmora::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
// A connection's socket carries its strand as a concrete executor: no type-erased
// executor to copy and free on every operation.
using Strand = net::strand<net::io_context::executor_type>;
using StrandSocket = net::basic_stream_socket<tcp, Strand>;

using Response = bhttp::response<bhttp::string_body>;

std::optional<std::string> Gzip(std::string_view body) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&zs, body.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Sets the headers of "Name: value" lines (CR LF separated, blank lines ignored).
void SetExtraHeaders(Response& res, std::string_view lines) {
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t end = lines.find("\r\n", pos);
    std::string_view line =
        lines.substr(pos, end == std::string_view::npos ? lines.npos : end - pos);
    pos = end == std::string_view::npos ? lines.size() : end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Header names and values never carry line breaks onto the wire.
    if (name.find_first_of("\r\n") != std::string_view::npos) continue;
    res.set(beast::string_view(name.data(), name.size()),
            beast::string_view(value.data(), value.size()));
  }
}

}  // namespace

// What the server's bookkeeping (the cap, the sweep, Stop) sees of a connection, whether
// its bytes travel in the clear or over TLS.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Start() = 0;
  // Closes the connection on its strand (stop, or a passed deadline).
  virtual void Close() = 0;

  // Whether the deadline passed while no worker holds the connection.
  bool Expired(std::chrono::steady_clock::time_point now) const {
    return !busy_.load(std::memory_order_acquire) &&
           now.time_since_epoch().count() > deadline_.load(std::memory_order_relaxed);
  }

 protected:
  void SetDeadline(std::chrono::milliseconds after) {
    deadline_.store((std::chrono::steady_clock::now() + after).time_since_epoch().count(),
                    std::memory_order_relaxed);
  }

  std::atomic<bool> busy_{false};
  std::atomic<int64_t> deadline_{INT64_MAX};
};

class HttpServer::Impl {
 public:
  Impl(HttpServerOptions options, HttpHandler handler)
      : options_(std::move(options)), handler_(std::move(handler)) {}

  void Start();
  void Stop();

  // Constant after construction.
  const HttpServerOptions options_;
  const HttpHandler handler_;

  // Valid while running; created and destroyed only by Start and Stop (the controlling
  // thread). The acceptor and its retry timer are used on the acceptor's strand only, the
  // sweeper on a strand of its own.
  std::unique_ptr<net::io_context> ioc_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::unique_ptr<net::steady_timer> acceptRetry_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard_;
  std::unique_ptr<Runners> runners_;  // the pool: I/O and handlers
  std::unique_ptr<net::steady_timer> sweeper_;
  std::unique_ptr<net::ssl::context> tls_;  // HTTPS: shared by every connection
  uint16_t port_ = 0;
  bool running_ = false;

  // The acceptor's strand only: the pause before the next try after a failed accept.
  std::chrono::milliseconds acceptDelay_{0};

  std::atomic<uint64_t> requestNumber_{0};
  std::atomic<bool> stopping_{false};  // from the start of Stop
  std::atomic<bool> closing_{false};   // from the end of Stop's grace
  std::atomic<bool> sweeping_{false};

  // Requests being handled or whose replies are not yet written, the live sessions, and
  // whether accepting waits for one of them to close (at maxConnections). Protected by mu_.
  std::mutex mu_;
  std::condition_variable idle_;
  int inFlight_ = 0;
  uint64_t nextSession_ = 0;
  std::unordered_map<uint64_t, std::weak_ptr<Connection>> sessions_;
  bool acceptPaused_ = false;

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

 private:
  void Accept();
  void OnAccept(beast::error_code ec, StrandSocket socket);
  void RetryAccept();
  void Sweep();
};

using PlainStream = StrandSocket;
using TlsStream = net::ssl::stream<StrandSocket>;

// One connection, over PlainStream or TlsStream. Everything it does runs on the
// connection's strand, on whichever pool thread picks the completion up: the TLS handshake,
// reading, the handler, writing. A handler that blocks holds only its own connection
// (busy_) and its thread; the other pool threads go on serving every other connection.
template <class Stream>
class Session : public Connection, public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  Session(StrandSocket&& socket, HttpServer::Impl& server, uint64_t id)
      : socket_(MakeStream(std::move(socket), server)), server_(server), id_(id) {
    beast::error_code ec;
    // Direct writes must never block the pool thread. Over TLS every write is
    // asynchronous: OpenSSL takes the bytes of a write it could not finish.
    if constexpr (!kTls) socket_.non_blocking(true, ec);
    auto endpoint = Socket().remote_endpoint(ec);
    if (!ec) {
      auto address = endpoint.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
      }
      remote_ = address.to_string();
    }
  }

  ~Session() { server_.SessionClosed(id_); }

  void Start() override {
    net::dispatch(socket_.get_executor(),
                  beast::bind_front_handler(&Session::Handshake, shared_from_this()));
  }

  void Close() override {
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

 private:
  using std::enable_shared_from_this<Session<Stream>>::shared_from_this;

  static Stream MakeStream(StrandSocket&& socket, HttpServer::Impl& server) {
    if constexpr (kTls) {
      return Stream(std::move(socket), *server.tls_);
    } else {
      return std::move(socket);
    }
  }

  StrandSocket& Socket() {
    if constexpr (kTls) {
      return socket_.next_layer();
    } else {
      return socket_;
    }
  }

  const HttpServerOptions& Options() const { return server_.options_; }

  // The handshake is held to the read time-out, so that a client that connects and says
  // nothing (or not enough) is dropped like one that stalls in a request.
  void Handshake() {
    if constexpr (kTls) {
      if (server_.stopping_) return CloseNow();
      SetDeadline(Options().readTimeout);
      socket_.async_handshake(net::ssl::stream_base::server,
                              [self = shared_from_this()](beast::error_code ec) {
                                if (ec) return self->CloseNow();
                                self->ReadHeader();
                              });
    } else {
      ReadHeader();
    }
  }

  void ReadHeader() {
    if (server_.stopping_) return CloseNow();
    parser_.emplace();
    // The library bounds the request line and the fields each on its own; OnHeader holds
    // the whole block to the limit.
    parser_->header_limit(
        static_cast<uint32_t>(std::min<size_t>(Options().headerLimit, UINT32_MAX)));
    parser_->body_limit(Options().bodyLimit);
    SetDeadline(Options().idleTimeout);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t headerBytes) {
    if (ec) return Fail(ec);
    if (headerBytes > Options().headerLimit) return Fail(bhttp::error::header_limit);
    SetDeadline(Options().readTimeout);
    auto& req = parser_->get();
    if (beast::iequals(req[bhttp::field::expect], "100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                       req.version());
      bhttp::async_write(socket_, *cont,
                         [self = shared_from_this(), cont](beast::error_code ec, size_t) {
                           if (ec) return self->Fail(ec);
                           self->ReadBody();
                         });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    // A request without a body (or whose body came with its header) is whole already:
    // handled at once rather than after a read that would only post its completion.
    if (parser_->is_done()) return OnRead({}, 0);
    bhttp::async_read(socket_, buffer_, *parser_,
                      beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void Fail(beast::error_code ec) {
    if (ec == bhttp::error::header_limit)
      return SendAndClose(431, "Request Header Fields Too Large");
    if (ec == bhttp::error::body_limit) return SendAndClose(413, "Payload Too Large");
    if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      return SendAndClose(400, "Bad Request");
    }
    CloseNow();  // end of stream, reset, or the connection closed by the server
  }

  void SendAndClose(int status, const char* text) {
    auto res = std::make_shared<Response>(static_cast<bhttp::status>(status), 11);
    res->set(bhttp::field::content_type, "text/plain");
    res->set(bhttp::field::connection, "close");
    res->body() = text;
    res->prepare_payload();
    SetDeadline(Options().readTimeout);
    bhttp::async_write(socket_, *res,
                       [self = shared_from_this(), res](beast::error_code ec, size_t) {
                         if (ec) return self->CloseNow();
                         self->Finish();
                       });
  }

  void CloseNow() {
    beast::error_code ec;
    Socket().shutdown(tcp::socket::shutdown_both, ec);
    Socket().close(ec);
  }

  // The end of a connection after its last reply. Over TLS the client is told so
  // (close_notify), so that it can tell the end from a cut; the deadline bounds the wait
  // for its answer.
  void Finish() {
    if constexpr (kTls) {
      SetDeadline(Options().readTimeout);
      socket_.async_shutdown([self = shared_from_this()](beast::error_code) { self->CloseNow(); });
    } else {
      CloseNow();
    }
  }

  // What of the request shapes its reply.
  struct ReplyFraming {
    bool keepAlive;
    bool head;
    bool gzip;
    unsigned version;
  };

  void OnRead(beast::error_code ec, size_t) {
    if (ec) return Fail(ec);
    if (server_.stopping_) return CloseNow();
    auto req = parser_->release();
    auto acceptEncoding = req[bhttp::field::accept_encoding];
    ReplyFraming framing{
        req.keep_alive(), req.method() == bhttp::verb::head,
        AcceptsGzip(std::string_view(acceptEncoding.data(), acceptEncoding.size())), req.version()};
    server_.BeginRequest();
    busy_.store(true, std::memory_order_release);
    HttpResponse reply;
    {
      // The request, its body above all, is gone before the reply is compressed and sent.
      HttpRequest request = TakeRequest(req);
      Runners::HandlerBegins();
      try {
        reply = server_.handler_(request);
      } catch (...) {
        reply = HttpResponse{500, "Internal Server Error", "text/plain", ""};
      }
    }
    BuildReply(std::move(reply), framing);  // gzip too may take a while
    Runners::HandlerEnds();
    Write();
  }

  // The handler's view of a parsed request; the body is moved, not copied.
  HttpRequest TakeRequest(bhttp::request<bhttp::string_body>& req) {
    HttpRequest request;
    request.method = std::string(req.method_string());
    request.url = std::string(req.target());
    size_t size = 0;
    for (const auto& field : req) size += field.name_string().size() + field.value().size() + 4;
    request.headers.reserve(size);
    for (const auto& field : req) {
      if (!request.headers.empty()) request.headers += "\r\n";
      request.headers.append(field.name_string().data(), field.name_string().size());
      request.headers += ": ";
      request.headers.append(field.value().data(), field.value().size());
    }
    request.contentType = std::string(req[bhttp::field::content_type]);
    request.body = std::move(req.body());
    request.remoteAddress = remote_;
    request.number = ++server_.requestNumber_;
    return request;
  }

  // The reply message of a handler's reply, gzipped when allowed and long enough.
  void BuildReply(HttpResponse reply, const ReplyFraming& framing) {
    res_.emplace(static_cast<bhttp::status>(reply.status), framing.version);
    Response& res = *res_;
    res.set(bhttp::field::server, "ServidorVelmora");
    res.set(bhttp::field::content_type,
            reply.contentType.empty() ? Options().defaultContentType : reply.contentType);
    SetExtraHeaders(res, reply.extraHeaders);
    if (framing.gzip && reply.body.size() >= Options().gzipMinimum) {
      if (auto packed = Gzip(reply.body)) {
        reply.body = std::move(*packed);
        res.set(bhttp::field::content_encoding, "gzip");
        res.set(bhttp::field::vary, "Accept-Encoding");
      }
    }
    res.keep_alive(framing.keepAlive);
    size_t length = reply.body.size();
    if (!framing.head) res.body() = std::move(reply.body);
    res.content_length(length);
  }

  // As much of the reply as the socket takes at once (usually all of it, with no wait);
  // the rest, if any, goes asynchronously. The head is written from the reply's fields,
  // and the body goes from where it lies, gathered with the head into one write.
  void Write() {
    AppendReplyHead(head_, res_->base());
    std::array<net::const_buffer, 2> reply{net::buffer(head_), net::buffer(res_->body())};
    beast::buffers_suffix<std::array<net::const_buffer, 2>> rest(reply);
    beast::error_code ec;
    SetDeadline(Options().readTimeout);
    if constexpr (kTls) {
      ec = net::error::would_block;
    } else {
      while (!ec && beast::buffer_bytes(rest) > 0) {
        // Past Stop's grace nothing more is written, not even to a client that keeps reading.
        if (server_.closing_) {
          ec = net::error::operation_aborted;
          break;
        }
        rest.consume(socket_.write_some(rest, ec));
      }
    }
    if (ec == net::error::would_block || ec == net::error::try_again) {
      // The client reads slowly: from here on the deadline applies, as to any read.
      busy_.store(false, std::memory_order_release);
      net::async_write(
          socket_, rest,
          [self = shared_from_this()](beast::error_code ec, size_t) { self->AfterWrite(ec); });
      return;
    }
    AfterWrite(ec);
  }

  void AfterWrite(beast::error_code ec) {
    bool keepAlive = res_->keep_alive();
    head_ = std::string();
    res_.reset();
    if (ec) {
      CloseNow();
    } else if (!keepAlive) {
      Finish();
    } else {
      ReadHeader();
    }
    busy_.store(false, std::memory_order_release);
    server_.EndRequest();
  }

  Stream socket_;
  HttpServer::Impl& server_;
  const uint64_t id_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<Response> res_;
  std::string head_;  // the reply's head while it is written
};

void HttpServer::Impl::Start() {
  if (running_) return;
  // A bad certificate or key fails the start before the port is taken.
  std::unique_ptr<net::ssl::context> tls;
  if (options_.tls)
    tls = MakeServerTlsContext(options_.certificateChainFile, options_.privateKeyFile);
  auto ioc = std::make_unique<net::io_context>(std::max(options_.workerThreads, 1));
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
  acceptDelay_ = std::chrono::milliseconds(0);
  acceptPaused_ = false;
  guard_.emplace(ioc_->get_executor());
  stopping_ = false;
  closing_ = false;
  sweeping_ = true;
  sweeper_ = std::make_unique<net::steady_timer>(net::make_strand(*ioc_));
  Accept();
  Sweep();
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  runners_ = std::make_unique<Runners>(*ioc_, options_.workerThreads,
                                       options_.ioThreads > 0 ? options_.ioThreads
                                                              : std::max(cores, 1),
                                       options_.blockedAfter);
  runners_->Start();
  running_ = true;
}

void HttpServer::Impl::Accept() {
  if (stopping_) return;
  {
    std::lock_guard lock(mu_);
    if (sessions_.size() >= std::max<size_t>(options_.maxConnections, 1)) {
      acceptPaused_ = true;  // SessionClosed resumes
      return;
    }
  }
  acceptor_->async_accept(
      Strand(ioc_->get_executor()),
      [this](beast::error_code ec, StrandSocket socket) { OnAccept(ec, std::move(socket)); });
}

void HttpServer::Impl::OnAccept(beast::error_code ec, StrandSocket socket) {
  if (stopping_ || !acceptor_->is_open()) return;  // the socket, if any, closes here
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
    sessions_[id] = session;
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

void HttpServer::Impl::SessionClosed(uint64_t id) {
  std::lock_guard lock(mu_);
  sessions_.erase(id);
  if (acceptPaused_ && !stopping_) {
    acceptPaused_ = false;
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
      std::lock_guard lock(mu_);
      for (auto& [id, weak] : sessions_) {
        if (auto s = weak.lock(); s && s->Expired(now)) expired.push_back(std::move(s));
      }
    }
    for (auto& s : expired) s->Close();
    Sweep();
  });
}

void HttpServer::Impl::Stop() {
  if (!running_) return;
  running_ = false;
  stopping_ = true;
  std::promise<void> closed;
  net::post(acceptor_->get_executor(), [this, &closed] {
    beast::error_code ec;
    acceptor_->close(ec);
    acceptRetry_->cancel();
    closed.set_value();
  });
  closed.get_future().wait();
  // The sweep goes on meanwhile: a client past its deadline does not hold the grace.
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::unique_lock lock(mu_);
    idle_.wait_for(lock, options_.stopTimeout, [this] { return inFlight_ == 0; });
    closing_ = true;
    for (auto& [id, weak] : sessions_) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  sweeping_ = false;  // read on the sweeper's strand, after which the cancel runs
  net::post(sweeper_->get_executor(), [this] { sweeper_->cancel(); });
  for (auto& s : live) s->Close();
  live.clear();
  guard_.reset();
  runners_->Join();
  runners_.reset();
  acceptRetry_.reset();
  acceptor_.reset();
  sweeper_.reset();
  ioc_.reset();  // destroys any handler still queued, and with it its session
  tls_.reset();
}

HttpServer::HttpServer(HttpServerOptions options, HttpHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}
HttpServer::~HttpServer() { Stop(); }
void HttpServer::Start() { impl_->Start(); }
void HttpServer::Stop() { impl_->Stop(); }
bool HttpServer::Running() const { return impl_->running_; }
uint16_t HttpServer::Port() const { return impl_->port_; }

}  // namespace velmora::http

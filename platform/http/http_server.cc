#include "platform/http/http_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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
#include "platform/http/lane.h"
#include "platform/http/reply_head.h"
#include "platform/http/runners.h"
#include "platform/http/tls_context.h"
#include "platform/os.h"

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

int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// A file reply's body, read from disk a piece at a time as the client takes the last one.
class FileBody {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  // Nothing when the file cannot be opened or is not a regular file.
  static std::unique_ptr<FileBody> Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto file = std::make_unique<FileBody>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    file->size_ = static_cast<uint64_t>(st.st_size);
    return file;
  }
  explicit FileBody(int fd) : fd_(fd) {}
  ~FileBody() { ::close(fd_); }
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  uint64_t Size() const { return size_; }
  bool Done() const { return sent_ == size_; }
  // The next piece into `piece`; false when the file ends before its opened size (it
  // shrank meanwhile), which leaves the reply short of its Content-Length.
  bool Next(std::string& piece) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, size_ - sent_));
    piece.resize(want);
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd_, piece.data() + got, want - got, static_cast<off_t>(sent_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    sent_ += want;
    return true;
  }

 private:
  const int fd_;
  uint64_t size_ = 0;
  uint64_t sent_ = 0;
};

// RFC 9112 6.3: a request whose body length is not certain is refused, so that no byte of
// it is ever read as a request of its own (smuggled past a proxy that framed it otherwise).
// An HTTP/1.1 request names exactly one host.
bool FramingIsSound(const bhttp::request_header<>& req) {
  size_t hosts = req.count(bhttp::field::host);
  if (hosts > 1 || (req.version() >= 11 && hosts == 0)) return false;
  auto codings = req.equal_range(bhttp::field::transfer_encoding);
  if (codings.first == codings.second) return true;
  if (req.count(bhttp::field::content_length) > 0) return false;
  beast::string_view last;
  for (auto it = codings.first; it != codings.second; ++it) {
    last = {};
    for (auto coding : bhttp::token_list(it->value())) last = coding;
  }
  return beast::iequals(last, "chunked");
}

// After a refusal the client may still be sending the body nobody reads: a close with
// unread bytes would reset the connection and could destroy the reply on its way, so the
// rest is read and dropped, up to a bound, once the sending side is shut.
constexpr size_t kLingerBytes = 4 << 20;
constexpr std::chrono::milliseconds kLingerTime{2000};

}  // namespace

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
  virtual void CloseIfIdle() = 0;

  // Whether the deadline passed while no worker holds the connection.
  bool Expired(std::chrono::steady_clock::time_point now) const {
    return !busy_.load(std::memory_order_acquire) &&
           now.time_since_epoch().count() > deadline_.load(std::memory_order_relaxed);
  }
  // Since when it waits for a request with none begun; 0: it does not.
  int64_t IdleSince() const { return idleSince_.load(std::memory_order_relaxed); }

 protected:
  void SetDeadline(std::chrono::milliseconds after) {
    deadline_.store((std::chrono::steady_clock::now() + after).time_since_epoch().count(),
                    std::memory_order_relaxed);
  }

  std::atomic<bool> busy_{false};
  std::atomic<int64_t> deadline_{INT64_MAX};
  std::atomic<int64_t> idleSince_{0};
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
  std::unique_ptr<Lane> lane_;              // with mayBlock only: its handlers' turns
  uint16_t port_ = 0;
  bool running_ = false;

  // The acceptor's strand only: the pause before the next try after a failed accept, and
  // whether a wait for a client to queue up is pending (at the cap).
  std::chrono::milliseconds acceptDelay_{0};
  bool clientWaitPending_ = false;

  std::atomic<uint64_t> requestNumber_{0};
  std::atomic<bool> stopping_{false};  // from the start of Stop
  std::atomic<bool> closing_{false};   // from the end of Stop's grace
  std::atomic<bool> sweeping_{false};
  std::atomic<bool> atCap_{false};    // a copy of acceptPaused_ the request path reads
  std::atomic<size_t> bodyBytes_{0};  // reserved by the bodies being read or handled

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
  // client waits to be accepted, the longest-idle connection makes room for it.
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

 private:
  void Accept();
  void OnAccept(beast::error_code ec, StrandSocket socket);
  void RetryAccept();
  void WaitForClient();
  bool CloseLongestIdle();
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
    // A chunked body reserves its memory chunk by chunk, before each chunk is read.
    onChunk_ = [this](uint64_t size, beast::string_view, beast::error_code& ec) {
      if (!Reserve(size)) {
        memoryRefused_ = true;
        ec = net::error::no_buffer_space;
      }
    };
  }

  ~Session() {
    ReleaseBody();
    server_.SessionClosed(id_);
  }

  void Start() override {
    net::dispatch(socket_.get_executor(),
                  beast::bind_front_handler(&Session::Handshake, shared_from_this()));
  }

  void Close() override {
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

  void CloseIfIdle() override {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      // No byte of a request anywhere: not in the kernel, the buffer or the parser.
      if (self->IdleSince() != 0 && self->buffer_.size() == 0 &&
          !(self->parser_ && self->parser_->got_some()) && self->Socket().available(ec) == 0 &&
          !ec) {
        return self->CloseNow();
      }
      self->idleSince_.store(0, std::memory_order_relaxed);
      self->server_.RoomWanted();
    });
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
    number_ = 0;
    SetDeadline(Options().idleTimeout);
    // With bytes of the next request at hand (pipelined) a request has begun already.
    if (buffer_.size() == 0) {
      idleSince_.store(Ticks(), std::memory_order_relaxed);
      if (server_.atCap_.load(std::memory_order_relaxed)) server_.RoomWanted();
    }
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  // Named steps between the header block and the body; each either refuses the request or
  // passes it on.
  void OnHeader(beast::error_code ec, size_t headerBytes) {
    idleSince_.store(0, std::memory_order_relaxed);
    if (ec) return Fail(ec);
    if (headerBytes > Options().headerLimit) return Fail(bhttp::error::header_limit);
    SetDeadline(Options().readTimeout);
    auto& req = parser_->get();
    if (!FramingIsSound(req)) return SendAndClose(400, "Bad Request");
    if (parser_->chunked() || parser_->content_length().value_or(0) > 0) {
      if (Options().earlyReply) {
        if (auto refusal = AskEarly(req)) return RefuseEarly(std::move(*refusal), req);
      }
      if (auto length = parser_->content_length()) {
        if (!Reserve(*length)) return SendAndClose(503, "Service Unavailable");
      } else {
        parser_->on_chunk_header(onChunk_);
      }
    }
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

  // The early refusal hook's view of a request whose body is still unread.
  std::optional<HttpResponse> AskEarly(const bhttp::request_header<>& req) {
    HttpRequest request = Describe(req);
    number_ = request.number;
    try {
      return Options().earlyReply(request);
    } catch (...) {
      return HttpResponse{500, "Internal Server Error", "text/plain", "", ""};
    }
  }

  void RefuseEarly(HttpResponse refusal, const bhttp::request_header<>& req) {
    framing_ = {false, req.method() == bhttp::verb::head, false, req.version()};
    server_.BeginRequest();
    busy_.store(true, std::memory_order_release);
    lingerAfter_ = true;
    BuildReply(std::move(refusal), framing_);
    Write();
  }

  bool Reserve(uint64_t bytes) {
    if (!server_.ReserveBody(bytes)) return false;
    reserved_ += bytes;
    return true;
  }
  void ReleaseBody() {
    if (reserved_ == 0) return;
    server_.ReleaseBody(reserved_);
    reserved_ = 0;
  }

  void ReadBody() {
    // A request without a body (or whose body came with its header) is whole already:
    // handled at once rather than after a read that would only post its completion.
    if (parser_->is_done()) return OnRead({}, 0);
    bhttp::async_read(socket_, buffer_, *parser_,
                      beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void Fail(beast::error_code ec) {
    if (memoryRefused_) return SendAndClose(503, "Service Unavailable");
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
    ReleaseBody();
    auto res = std::make_shared<Response>(static_cast<bhttp::status>(status), 11);
    res->set(bhttp::field::content_type, "text/plain");
    res->set(bhttp::field::connection, "close");
    res->body() = text;
    res->prepare_payload();
    SetDeadline(Options().readTimeout);
    bhttp::async_write(socket_, *res,
                       [self = shared_from_this(), res](beast::error_code ec, size_t) {
                         if (ec) return self->CloseNow();
                         self->Linger();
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

  // The end of a connection whose request was refused before its body was read.
  void Linger() {
    if constexpr (kTls) {
      Finish();
    } else {
      beast::error_code ec;
      Socket().shutdown(tcp::socket::shutdown_send, ec);
      if (ec) return CloseNow();
      lingered_ = 0;
      SetDeadline(std::min(Options().readTimeout, kLingerTime));
      Discard();
    }
  }

  void Discard() {
    buffer_.clear();
    Socket().async_read_some(buffer_.prepare(16 * 1024),
                             [self = shared_from_this()](beast::error_code ec, size_t n) {
                               self->lingered_ += n;
                               if (ec || self->lingered_ >= kLingerBytes) return self->CloseNow();
                               self->Discard();
                             });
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
    framing_ = {req.keep_alive(), req.method() == bhttp::verb::head,
                AcceptsGzip(std::string_view(acceptEncoding.data(), acceptEncoding.size())),
                req.version()};
    server_.BeginRequest();
    busy_.store(true, std::memory_order_release);
    request_ = Describe(req);
    request_.body = std::move(req.body());
    if (!server_.lane_ || !MayBlock()) return Handle();
    laneTurn_ = true;  // now, or once its turn comes; Refuse drops it
    auto turn = server_.lane_->Enter([self = shared_from_this()](bool go) {
      net::post(self->socket_.get_executor(), [self, go] { go ? self->Handle() : self->Refuse(); });
    });
    if (turn == Lane::Turn::kNow) return Handle();
    if (turn == Lane::Turn::kClosed) return Refuse();
    // Parked: the session waits, holding no thread, until the lane posts its turn.
  }

  bool MayBlock() {
    try {
      return Options().mayBlock(request_);
    } catch (...) {
      return true;  // when in doubt, it waits its turn rather than take a free thread
    }
  }

  void Handle() {
    HttpResponse reply;
    {
      // The request, its body above all, is gone before the reply is compressed and sent.
      HttpRequest request = std::move(request_);
      request_ = HttpRequest();
      Runners::HandlerBegins();
      try {
        reply = server_.handler_(request);
      } catch (...) {
        reply = HttpResponse{500, "Internal Server Error", "text/plain", "", ""};
      }
    }
    ReleaseBody();
    if (laneTurn_) {
      laneTurn_ = false;
      server_.lane_->Leave();
    }
    BuildReply(std::move(reply), framing_);  // gzip too may take a while
    Runners::HandlerEnds();
    Write();
  }

  // A parked request at Stop.
  void Refuse() {
    laneTurn_ = false;
    request_ = HttpRequest();
    ReleaseBody();
    framing_.keepAlive = false;
    BuildReply(HttpResponse{503, "Service Unavailable", "text/plain", "", ""}, framing_);
    Write();
  }

  // The handler's view of a parsed request, without its body.
  HttpRequest Describe(const bhttp::request_header<>& req) {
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
    request.remoteAddress = remote_;
    // A request asked about early keeps its number when it goes on to the handler.
    request.number = number_ != 0 ? number_ : ++server_.requestNumber_;
    return request;
  }

  // The reply message of a handler's reply, gzipped when allowed and long enough.
  void BuildReply(HttpResponse reply, const ReplyFraming& framing) {
    if (!reply.filePath.empty() && reply.body.empty()) {
      file_ = FileBody::Open(reply.filePath);
      if (!file_) reply = HttpResponse{500, "Internal Server Error", "text/plain", "", ""};
    }
    res_.emplace(static_cast<bhttp::status>(reply.status), framing.version);
    Response& res = *res_;
    res.set(bhttp::field::server, "ServidorVelmora");
    res.set(bhttp::field::content_type,
            reply.contentType.empty() ? Options().defaultContentType : reply.contentType);
    SetExtraHeaders(res, reply.extraHeaders);
    res.keep_alive(framing.keepAlive);
    if (file_) {
      // A file goes as it lies on disk: its pieces are never gathered to be compressed.
      res.content_length(file_->Size());
      if (framing.head) file_.reset();
      return;
    }
    if (framing.gzip && reply.body.size() >= Options().gzipMinimum) {
      if (auto packed = Gzip(reply.body)) {
        reply.body = std::move(*packed);
        res.set(bhttp::field::content_encoding, "gzip");
        res.set(bhttp::field::vary, "Accept-Encoding");
      }
    }
    size_t length = reply.body.size();
    if (!framing.head) res.body() = std::move(reply.body);
    res.content_length(length);
  }

  // Writes as much as the socket takes at once; would_block when the rest must wait.
  template <class Buffers>
  beast::error_code WriteNow(beast::buffers_suffix<Buffers>& rest) {
    beast::error_code ec;
    if constexpr (kTls) {
      ec = net::error::would_block;
    } else {
      while (!ec && beast::buffer_bytes(rest) > 0) {
        // Past Stop's grace nothing more is written, not even to a client that keeps reading.
        if (server_.closing_) return net::error::operation_aborted;
        rest.consume(socket_.write_some(rest, ec));
      }
      if (ec == net::error::try_again) ec = net::error::would_block;
    }
    return ec;
  }

  // As much of the reply as the socket takes at once (usually all of it, with no wait);
  // the rest, if any, goes asynchronously. The head is written from the reply's fields,
  // and the body goes from where it lies, gathered with the head into one write.
  void Write() {
    AppendReplyHead(head_, res_->base());
    if (file_) return WriteFile();
    std::array<net::const_buffer, 2> reply{net::buffer(head_), net::buffer(res_->body())};
    beast::buffers_suffix<std::array<net::const_buffer, 2>> rest(reply);
    SetDeadline(Options().readTimeout);
    beast::error_code ec = WriteNow(rest);
    if (ec == net::error::would_block) {
      // The client reads slowly: from here on the deadline applies, as to any read.
      busy_.store(false, std::memory_order_release);
      net::async_write(socket_, rest, [self = shared_from_this()](beast::error_code ec, size_t) {
        self->AfterWrite(ec);
      });
      return;
    }
    AfterWrite(ec);
  }

  // The head with the first piece, then piece after piece, each read once the socket took
  // the last: a client that does not read holds one piece, not the file. Each piece the
  // client takes renews the deadline.
  void WriteFile() {
    for (;;) {
      if (head_.empty() && file_->Done()) return AfterWrite({});
      if (!file_->Next(piece_)) return AfterWrite(net::error::eof);
      std::array<net::const_buffer, 2> bufs{net::buffer(head_), net::buffer(piece_)};
      beast::buffers_suffix<std::array<net::const_buffer, 2>> rest(bufs);
      SetDeadline(Options().readTimeout);
      beast::error_code ec = WriteNow(rest);
      if (ec == net::error::would_block) {
        busy_.store(false, std::memory_order_release);
        net::async_write(socket_, rest, [self = shared_from_this()](beast::error_code ec, size_t) {
          if (ec) return self->AfterWrite(ec);
          self->head_.clear();
          self->WriteFile();
        });
        return;
      }
      if (ec) return AfterWrite(ec);
      head_.clear();
    }
  }

  void AfterWrite(beast::error_code ec) {
    bool keepAlive = res_->keep_alive();
    head_ = std::string();
    piece_ = std::string();
    file_.reset();
    res_.reset();
    if (ec) {
      CloseNow();
    } else if (!keepAlive) {
      if (lingerAfter_) {
        Linger();
      } else {
        Finish();
      }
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
  std::function<void(uint64_t, beast::string_view, beast::error_code&)> onChunk_;
  uint64_t reserved_ = 0;       // body bytes this connection holds of bodyMemoryLimit
  bool memoryRefused_ = false;  // a chunk did not fit: the read failed for that
  bool lingerAfter_ = false;    // the body was left unread: drain before the close
  bool laneTurn_ = false;       // the request holds (or waits for) a turn of the lane
  size_t lingered_ = 0;
  uint64_t number_ = 0;  // the request's number once given early
  HttpRequest request_;  // between the read and the handler (parked in the lane, say)
  ReplyFraming framing_{};
  std::optional<Response> res_;
  std::unique_ptr<FileBody> file_;
  std::string head_;   // the reply's head while it is written
  std::string piece_;  // a file reply's piece while it is written
};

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
    // server first waits for a client to queue up; then an idle connection gives its own
    // descriptor up and the next try comes after the shortest pause. Only with none to
    // close does the pause grow.
    acceptor_->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (ec || stopping_) return;
      if (CloseLongestIdle()) acceptDelay_ = std::chrono::milliseconds(0);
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

// At the cap nothing is accepted, but once a client waits in the listen queue the
// longest-idle connection is closed to make room for it, rather than have the new client
// wait for an idle one's time-out. With no idle connection, a close of any resumes.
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
    }
    if (paused) CloseLongestIdle();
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

// Asks the connection that has waited longest between requests to close; false when none
// waits.
bool HttpServer::Impl::CloseLongestIdle() {
  std::shared_ptr<Connection> oldest;
  {
    std::lock_guard lock(mu_);
    int64_t since = INT64_MAX;
    const std::weak_ptr<Connection>* pick = nullptr;
    for (auto& [id, listed] : sessions_) {
      int64_t idle = listed.raw->IdleSince();
      if (idle != 0 && idle < since) {
        since = idle;
        pick = &listed.weak;
      }
    }
    if (pick) oldest = pick->lock();
  }
  if (!oldest) return false;
  oldest->CloseIfIdle();
  return true;
}

void HttpServer::Impl::SessionClosed(uint64_t id) {
  std::lock_guard lock(mu_);
  sessions_.erase(id);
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
  // Requests waiting for their turn in the lane would outlast any grace: they get 503.
  if (lane_) lane_->Close();
  // The sweep goes on meanwhile: a client past its deadline does not hold the grace.
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::unique_lock lock(mu_);
    idle_.wait_for(lock, options_.stopTimeout, [this] { return inFlight_ == 0; });
    closing_ = true;
    for (auto& [id, listed] : sessions_) {
      if (auto s = listed.weak.lock()) live.push_back(std::move(s));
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
  lane_.reset();
}

HttpServer::HttpServer(HttpServerOptions options, HttpHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}
HttpServer::~HttpServer() { Stop(); }
void HttpServer::Start() { impl_->Start(); }
void HttpServer::Stop() { impl_->Stop(); }
bool HttpServer::Running() const { return impl_->running_; }
uint16_t HttpServer::Port() const { return impl_->port_; }

}  // namespace velmora::http

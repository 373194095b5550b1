// Session: one connection's reading, early refusal, body reservation, handler call and
// reply writing, over plain TCP or TLS, all on the connection's strand. Made by the
// server's Impl (server_impl.h) as each client is accepted. Internal to platform/http.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// After <utility>: Asio's C++20 headers use std::exchange without including it.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include "platform/http/accept_encoding.h"
#include "platform/http/connection.h"
#include "platform/http/extra_headers.h"
#include "platform/http/file_body.h"
#include "platform/http/gzip.h"
#include "platform/http/http_server.h"
#include "platform/http/lane.h"
#include "platform/http/reply_head.h"
#include "platform/http/request_framing.h"
#include "platform/http/runners.h"
#include "platform/http/server_impl.h"
#include "platform/metrics/service_metrics.h"
#include "platform/os.h"

namespace velmora::http {

using Response = bhttp::response<bhttp::string_body>;

inline int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// After a refusal the client may still be sending the body nobody reads: a close with
// unread bytes would reset the connection and could destroy the reply on its way, so the
// rest is read and dropped, up to a bound, once the sending side is shut.
constexpr size_t kLingerBytes = 4 << 20;
constexpr std::chrono::milliseconds kLingerTime{2000};
// A request body or reply at least this large marks work whose peak the allocator is asked
// to give back once the reply is out.
constexpr size_t kLargeWork = 1 << 20;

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

  void CloseIfIdle(int64_t seenAt) override {
    net::post(socket_.get_executor(), [self = shared_from_this(), seenAt] {
      if (self->TrulyIdle(seenAt)) {
        metrics::HttpConnectionsClosedAtCap().Add();
        return self->CloseNow();
      }
      self->server_.RoomWanted();
    });
  }

  void ProbeIdle(int64_t seenAt) override {
    net::post(socket_.get_executor(),
              [self = shared_from_this(), seenAt] { self->TrulyIdle(seenAt); });
  }

  // Whether the connection waits for a request none of whose bytes came: not in the kernel,
  // the buffer or the parser. When bytes came, it no longer counts as idle and its head's
  // clock starts when the server looked, not when the wait began, so that a client idle for
  // long whose head is on its way is not taken for one that stalls in it. On the strand.
  bool TrulyIdle(int64_t seenAt) {
    if (IdleSince() == 0) return false;
    beast::error_code ec;
    if (buffer_.size() == 0 && !(parser_ && parser_->got_some()) && Socket().available(ec) == 0 &&
        !ec) {
      return true;
    }
    headSince_.store(seenAt, std::memory_order_relaxed);
    idleSince_.store(0, std::memory_order_relaxed);
    return false;
  }

  void CloseIfStalled() override {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      int64_t since = self->HeadSince();
      if (since != 0 && Ticks() - since >= self->server_.headGraceTicks_) {
        metrics::HttpConnectionsClosedAtCap().Add();
        return self->CloseNow();
      }
      self->server_.RoomWanted();  // its head came meanwhile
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
    // With bytes of the next request at hand (pipelined) a request has begun already, and
    // its head's clock starts: a client that sends a request and half the next one must not
    // hold its connection at the cap.
    if (buffer_.size() == 0) {
      idleSince_.store(Ticks(), std::memory_order_relaxed);
      if (server_.atCap_.load(std::memory_order_relaxed)) server_.RoomWanted();
    } else {
      headSince_.store(Ticks(), std::memory_order_relaxed);
    }
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  // Named steps between the header block and the body; each either refuses the request or
  // passes it on.
  void OnHeader(beast::error_code ec, size_t headerBytes) {
    idleSince_.store(0, std::memory_order_relaxed);
    headSince_.store(0, std::memory_order_relaxed);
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
      largeWork_ = request.body.size() >= kLargeWork;
      Runners::HandlerBegins();
      handling_.store(true, std::memory_order_release);
      try {
        reply = server_.handler_(request);
      } catch (...) {
        reply = HttpResponse{500, "Internal Server Error", "text/plain", "", ""};
      }
      handling_.store(false, std::memory_order_release);
    }
    // Still running when Stop's grace ended (its database call cancelled, say): whatever it
    // made of that, the client is told the service stops, and the connection closes.
    if (server_.closing_) {
      abandoned_ = true;
      framing_.keepAlive = false;
      reply = HttpResponse{503, kServiceStoppingText, "text/plain", "", ""};
    }
    ReleaseBody();
    if (laneTurn_) {
      laneTurn_ = false;
      server_.lane_->Leave();
    }
    largeWork_ = largeWork_ || reply.body.size() >= kLargeWork;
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
        // Past Stop's grace nothing more is written, not even to a client that keeps reading,
        // but the 503 of a request that was still being handled then.
        if (server_.closing_ && !abandoned_) return net::error::operation_aborted;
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
    if (largeWork_) {
      largeWork_ = false;
      server_.LargeWorkDone();
    }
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
  bool largeWork_ = false;      // a body or reply of kLargeWork bytes or more: trim after it
  bool abandoned_ = false;      // its handler outlived Stop's grace: its 503 is written
  size_t lingered_ = 0;
  uint64_t number_ = 0;  // the request's number once given early
  HttpRequest request_;  // between the read and the handler (parked in the lane, say)
  ReplyFraming framing_{};
  std::optional<Response> res_;
  std::unique_ptr<FileBody> file_;
  std::string head_;   // the reply's head while it is written
  std::string piece_;  // a file reply's piece while it is written
};

}  // namespace velmora::http

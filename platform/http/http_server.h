// An HTTP/1.1 server over TCP for every address of the machine. A pool of threads serves
// the connections: each request is handed, as a plain HttpRequest, to one handler call on a
// pool thread, inside its connection's strand, so replies to one connection keep their
// order. Only as many pool threads as there are cores run at once, reading, writing and
// handling requests where they were read. Handlers may block (database work): a thread
// whose handler waits inside a BlockingScope (platform/blocking.h), or has run longer than
// blockedAfter, no longer counts, and another pool thread goes on serving every other
// connection; a blocked handler holds its own thread and connection only. With mayBlock,
// the handlers that may wait on the database take turns in a lane of workerThreads, so
// that they can never take every thread (README.md).
//
// Thread-safety: Start and Stop are called from one controlling thread. The handler is
// called concurrently from the pool threads and must be re-entrant. No Boost type is
// visible here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::http {

struct HttpRequest {
  std::string method;         // as received
  std::string url;            // path and query, not decoded
  std::string headers;        // "Name: value" lines separated by CR LF
  std::string body;           // raw bytes, moved from the connection's parser, never copied
  std::string contentType;    // the Content-Type header's value
  std::string remoteAddress;  // the caller's IP address
  uint64_t number = 0;        // a running request number
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType;   // empty: the server's default
  std::string extraHeaders;  // "Name: value" (or "Name:value") lines separated by CR LF
  // When set (and the body empty), the body is this file's bytes, read from disk in 64 KiB
  // pieces as the client takes them, so that a download costs one piece of memory; its
  // Content-Length is the opened file's size, it is never gzipped, HEAD gets the head
  // alone, and a file that cannot be opened (or is no regular file) gives 500.
  std::string filePath = {};
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// The body of the 503 that a request gets when its handler outlives Stop's grace.
inline constexpr char kServiceStoppingText[] = "Service stopping";
// Asked of a request whose body has not been read yet (its body empty): a reply that
// refuses it there, or nothing to read the body and hand the request to the handler.
using EarlyReply = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
// Whether the handler of a request may wait on the database.
using MayBlock = std::function<bool(const HttpRequest&)>;

struct HttpServerOptions {
  uint16_t port = 8082;  // 0 picks a free port (tests)
  // Without mayBlock: the pool's threads, at most this many handlers block at once. With
  // it: the handlers of the lane that run at once; the pool has ioThreads more threads.
  int workerThreads = 32;
  // Pool threads that run at once while none blocks; 0: one per core.
  int ioThreads = 0;
  // A handler running this long counts as blocked even outside a BlockingScope (a wait
  // the code does not mark), so that another thread takes its place; zero: never.
  std::chrono::milliseconds blockedAfter{5};
  // A longer header block (request line, fields and blank line) gets 431, a longer body
  // 413; either closes the connection.
  size_t headerLimit = 64 * 1024;
  size_t bodyLimit = 64 * 1024 * 1024;
  // A connection is dropped when a request is not received, or a reply not taken by the
  // client, within readTimeout, or when its next request does not begin within idleTimeout.
  std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(15)};
  // Bodies at least this long are gzipped when the request's Accept-Encoding allows it.
  size_t gzipMinimum = 1024;
  std::string defaultContentType = "text/html";
  // Open connections at most. At the cap, once a new client waits in the listen queue,
  // the connection idle longest between requests is closed to make room; with none idle,
  // the one that has been receiving its request head longest, once past headGrace (a
  // client that sends half a head and stops holds no place); a connection whose handler
  // runs, whose body is read or whose reply is written is never closed so. With none of
  // either, accepting waits until a connection closes or a head's grace runs out. The
  // default lets 10,000 idle keep-alive clients be held beside the working ones; Start
  // raises the process's soft descriptor limit to its hard one. Out of descriptors, once a
  // client waits, such a connection is closed and accepting retried after 5 ms; with none,
  // after a pause that grows while the failures last (up to a second).
  size_t maxConnections = 16384;
  // How long a request head may take, from the first time the server finds its bytes come,
  // before at the cap its connection can be closed to make room. A client on a sound link
  // sends its head within milliseconds; a second leaves room for a lossy one's resends.
  std::chrono::milliseconds headGrace{1000};
  // How long Stop lets requests in flight (handlers running, replies being written) finish
  // before it closes every connection (see Stop).
  std::chrono::milliseconds stopTimeout{std::chrono::seconds(5)};
  // Called by Stop, on a thread of its own, when its grace ends with requests still in
  // flight: it should make the handlers still running give up (cancel their database
  // statements, say), so that they return through their error path. It may outlive Stop
  // (by at most its own bound), so it must not refer to anything that Stop's caller may
  // free afterwards. An error it raises is ignored. Unset: nothing is cancelled.
  std::function<void()> onGraceEnd;
  // HTTPS in place of HTTP, over TLS 1.2 or 1.3: the certificate chain (the server's own
  // certificate first, then the intermediates) and its unencrypted private key, PEM files
  // both, read once by Start. The TLS handshake is held to readTimeout.
  bool tls = false;
  std::string certificateChainFile;
  std::string privateKeyFile;
  // Called once the header block of a request with a body (Content-Length above 0, or
  // chunked) is read, before any "100 Continue" and before the body: a reply it gives is
  // sent with "Connection: close" without reading the body, what the client still sends is
  // read and dropped (a bounded amount), and the connection closes. Requests without a
  // body are never asked. Unset: every body is read.
  EarlyReply earlyReply;
  // Body bytes that all connections together may hold, from before a body is read until
  // its request has been handled (a Content-Length at once, a chunked body chunk by
  // chunk); a body that does not fit gets 503 and the connection closes.
  size_t bodyMemoryLimit = 256 * 1024 * 1024;
  // Requests for which it says true (asked once the body is read) run at most
  // workerThreads at once; further ones wait their turn in arrival order without holding
  // a thread, and Stop answers those still waiting with 503. The other requests always
  // find a thread. Unset: every request may block, on workerThreads threads.
  MayBlock mayBlock;
};

class HttpServer {
 public:
  HttpServer(HttpServerOptions options, HttpHandler handler);
  ~HttpServer();  // stops the server
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; raises velmora::Error with the system's message (for example the
  // address being in use), or one naming the certificate or key file that is missing,
  // unreadable or not a match, and leaves the server stopped.
  void Start();
  // Stops accepting, gives requests in flight up to stopTimeout to finish (clients past
  // their read time-out are still dropped meanwhile), then, if some are left, calls
  // onGraceEnd and closes every connection but those whose handler still runs, also those
  // stalled writing to a client that does not read. A handler that returns after the grace
  // has its reply replaced with 503 kServiceStoppingText (Connection: close), which is
  // written; Stop waits up to kAfterGrace (1.5 s, server_impl.h) past the grace for those
  // handlers, then closes what is left and joins the threads: it returns within
  // stopTimeout + about 1.8 s whatever the handlers do. Does nothing when stopped.
  //
  // A handler that has still not returned then is left behind, with its thread, and
  // false is returned: the server's state of that run (its connections, threads and
  // settings) is deliberately never freed, for the handler goes on in it once it returns
  // (over HTTP it writes its 503 if the client still waits, over HTTPS not, and its thread
  // ends); the server starts afresh on a copy of its settings. What the handler itself
  // refers to must stay valid until it returns, or until the process ends: the caller
  // should end the process soon (without running static destructors, which the handler may
  // still use), or keep those objects alive for good. True when every handler returned.
  bool Stop();
  // How many stops left a handler behind (see Stop).
  int AbandonedStops() const { return abandonedStops_; }
  bool Running() const;
  uint16_t Port() const;  // the bound port, once started

  class Impl;  // opaque: the connections and threads

 private:
  std::unique_ptr<Impl> impl_;
  int abandonedStops_ = 0;  // the controlling thread's
};

}  // namespace velmora::http

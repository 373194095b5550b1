// TRESTServicePooler: the HTTP service component. It holds every setting of the service,
// owns the HTTP server while active, and answers each request through aCommandGet, the
// request pipeline, on a fresh instance of the data-module class it serves.
//
// Thread-safety: settings are written only while the service is stopped (by the thread
// that owns the component); aCommandGet runs on many worker threads at once and only
// reads them. The state the requests share is the login limiter (LoginLimits), which
// locks its own, and atomics: the reply counters and whether a stop's grace has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/cripto.h"
#include "formats/enums.h"
#include "formats/uri_options.h"
#include "pipeline/authentication.h"
#include "pipeline/component.h"
#include "pipeline/health.h"
#include "pipeline/login_limiter.h"
#include "pipeline/service_methods.h"
#include "platform/http/http_server.h"

namespace velmora::pipeline {

struct TRESTDataRoute {
  std::string DataRoute;
  ComponentClass ServerMethodClass;
};

class TRESTServicePooler {
 public:
  TRESTServicePooler();
  ~TRESTServicePooler();  // stops the service
  TRESTServicePooler(const TRESTServicePooler&) = delete;
  TRESTServicePooler& operator=(const TRESTServicePooler&) = delete;

  bool Active() const { return server_ != nullptr; }
  // Starting raises velmora::Error with the underlying message and leaves it inactive.
  // Stopping is bounded by StopTimeout plus about 1.8 s (http::HttpServer::Stop): when the
  // grace ends with requests still running, the database statements still running in the
  // process are cancelled (db::CancelRunningCalls) and each such request is answered 503
  // "Service stopping".
  void SetActive(bool active);
  // Whether the last stop left a handler behind that had still not returned (see
  // http::HttpServer::Stop): it may still use this object, its settings and its data
  // module, so the caller should end the process soon (headless mode does, with _Exit) or
  // keep this object alive and unchanged.
  bool StopLeftHandlers() const { return stopLeftHandlers_; }

  // Settings.
  int ServicePort = 8082;  // 0 takes a free port (tests); see BoundPort
  int ServerThreadPoolCount = 32;
  bool UseSSL = false;  // HTTPS in place of HTTP, with the two files below
  // PEM files: the certificate chain (the server's certificate first) and its unencrypted
  // private key. Starting with UseSSL on raises velmora::Error when either is missing,
  // unreadable or the key does not match.
  std::string CertificateChainFile;
  std::string PrivateKeyFile;
  bool PathTraversalRaiseError = true;
  bool CORS = false;
  TServerAuthOptionParams AuthenticationOptions;
  formats::TEncodeSelect Encoding = formats::TEncodeSelect::esUtf8;
  std::string RootPath = "/";
  std::string RootUser = "root";
  bool ForceWelcomeAccess = false;
  formats::TCripto CriptOptions;
  // Plain files are served only from here (default: "www" beside the program).
  std::string WebRoot;
  // Program-folder files are served only from here (default: the executable's folder).
  std::string ProgramFolder;
  // The program, which neither folder ever serves, nor a file named like it (default: the
  // running executable).
  std::string ProgramPath;
  // Limits of the HTTP server.
  size_t HeaderLimit = 64 * 1024;
  size_t BodyLimit = 64 * 1024 * 1024;
  std::chrono::milliseconds ReadTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds IdleTimeout{std::chrono::seconds(15)};
  size_t MaxConnections = 16384;  // at the cap, accepting waits for a connection to close
  std::chrono::milliseconds StopTimeout{std::chrono::seconds(5)};  // grace of requests in flight
  // Body bytes all connections together may hold while reading bodies; beyond: 503.
  size_t BodyMemoryLimit = 256 * 1024 * 1024;
  // Path segments a URL may have; a longer path gets 414 (after the credentials).
  size_t MaxPathSegments = 128;
  // Failed logins from one address within LoginFailureWindow that block it for
  // LoginBlockTime (429 with Retry-After for every request with credentials); 0: no limit.
  int LoginFailureLimit = 30;
  std::chrono::seconds LoginFailureWindow{60};
  std::chrono::seconds LoginBlockTime{60};
  // The clock of the login limit (unset: the steady clock); tests move it by hand.
  std::function<std::chrono::steady_clock::time_point()> LoginClock;

  // The health endpoint's path (see HealthReply); empty, or no HealthCheck, turns it off.
  std::string HealthPath;
  // Whether the database is reachable. REQUIRES: returns within a bounded time.
  std::function<bool()> HealthCheck;
  // Called once per request, after its reply is made, when set (the access log).
  std::function<void(const AccessRecord&)> OnAccess;

  // Told the service's own log lines (an address blocked for failed logins), when set.
  std::function<void(const std::string&)> OnLog;

  std::function<void(const std::string&)> OnLastRequest;
  std::function<void(const std::string&)> OnLastResponse;

  const std::vector<std::string>& CORS_CustomHeaders() const { return corsHeaders_; }
  void SetCORS_CustomHeaders(std::vector<std::string> lines) { corsHeaders_ = std::move(lines); }
  const std::vector<std::string>& DefaultPage() const { return defaultPage_; }
  void SetDefaultPage(std::vector<std::string> lines) { defaultPage_ = std::move(lines); }
  const std::string& ServerContext() const { return serverContext_; }
  void SetServerContext(std::string_view context);

  const ComponentClass& ServerMethodClass() const { return serverMethodClass_; }
  // Accepts only data-module classes; any other class leaves the previous one in place.
  void SetServerMethodClass(const ComponentClass& cls);

  void AddDataRoute(std::string route, const ComponentClass& cls);
  void ClearDataRoute() { dataRoutes_.clear(); }
  const std::vector<TRESTDataRoute>& DataRoutes() const { return dataRoutes_; }

  // The database pooler's commands (none until a pooler is given).
  void SetPoolerCommands(std::shared_ptr<const PoolerCommands> commands) {
    pooler_ = std::move(commands);
  }

  uint16_t BoundPort() const;

  // Replies sent since the last SetActive(true): all of them, and those with a status of 500
  // or more. Counted where the pipeline finishes a reply: every answer of aCommandGet and
  // every reply of EarlyReply (health, plain files, refusals), with an error that escapes
  // aCommandGet counted as the HTTP server's 500, and the 503 of a request still running
  // when a stop's grace ended among the failures. Replies the HTTP server
  // makes on its own before any hook runs (400, 413, 431, the body-memory 503) are not
  // counted. Lock-free; read from any thread.
  uint64_t RequestsServed() const { return served_.load(std::memory_order_relaxed); }
  uint64_t RequestsFailed() const { return failed_.load(std::memory_order_relaxed); }
  const PoolerCommands* PoolerCommandsPtr() const { return pooler_.get(); }

  // The request pipeline: one HTTP request in, its reply out.
  http::HttpResponse aCommandGet(const http::HttpRequest& request) const;
  // The HTTP server's hooks (see HttpServerOptions): the reply that the request line and
  // headers alone decide (the health check, a plain file, or a refusal: 401, 403, 404, 414
  // or 429), and whether a request may wait on the database. Neither runs an event or a
  // command.
  std::optional<http::HttpResponse> EarlyReply(const http::HttpRequest& request) const;
  bool MayBlock(const http::HttpRequest& request) const;

  // Shared by every request: failed logins per address.
  LoginLimiter& LoginLimits() const { return *loginLimits_; }
  std::chrono::steady_clock::time_point LoginNow() const;
  // While active: one instance of ServerMethodClass that only tells what the class's events
  // are (read concurrently, never run); nullptr while stopped.
  TServerMethodDataModule* Prototype() const;

 private:
  std::vector<std::string> corsHeaders_;
  std::vector<std::string> defaultPage_;
  std::string serverContext_;
  ComponentClass serverMethodClass_;
  std::vector<TRESTDataRoute> dataRoutes_;
  std::shared_ptr<const PoolerCommands> pooler_;
  std::unique_ptr<LoginLimiter> loginLimits_;  // shared state; thread-safe
  std::unique_ptr<Component> prototype_;       // while active
  std::unique_ptr<http::HttpServer> server_;   // while active
  // Shared by every request; atomic, reset at SetActive(true).
  mutable std::atomic<uint64_t> served_{0};
  mutable std::atomic<uint64_t> failed_{0};
  // Set when a stop's grace ended with requests running, cleared at SetActive(true); shared
  // with the server's grace hook, which may outlive the stop.
  const std::shared_ptr<std::atomic<bool>> graceEnded_ = std::make_shared<std::atomic<bool>>();
  bool stopLeftHandlers_ = false;

  void CountReply(int status) const;  // see RequestsServed; thread-safe
  // The process's request metrics (platform/metrics) for one reply; lock-free.
  static void CountMetrics(const http::HttpRequest& request, int event, int status, size_t bytesOut,
                           std::chrono::steady_clock::time_point start);
};

}  // namespace velmora::pipeline

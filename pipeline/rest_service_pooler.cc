#include "pipeline/rest_service_pooler.h"

#include <type_traits>

#include "pipeline/request_pipeline.h"
#include "platform/db/statement_canceller.h"
#include "platform/error.h"
#include "platform/keep_forever.h"
#include "platform/metrics/service_metrics.h"
#include "platform/os.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {

TRESTServicePooler::TRESTServicePooler()
    : WebRoot(os::ProgramFolder() + "www"),
      ProgramFolder(os::ProgramFolder()),
      ProgramPath(os::ProgramPath()),
      corsHeaders_{"Access-Control-Allow-Origin=*",
                   "Access-Control-Allow-Methods=GET, POST, PATCH, PUT, DELETE, OPTIONS",
                   "Access-Control-Allow-Headers=Content-Type, Origin, Accept, Authorization, "
                   "X-CUSTOM-HEADER"},
      loginLimits_(std::make_unique<LoginLimiter>()) {}

// Stopping in the destructor body matters: the handler uses this object, and its members are still
// alive here.
TRESTServicePooler::~TRESTServicePooler() { SetActive(false); }

void TRESTServicePooler::SetServerContext(std::string_view context) {
  serverContext_ = text::LowerAscii(context);
}

void TRESTServicePooler::SetServerMethodClass(const ComponentClass& cls) {
  if (cls && cls.IsDataModule) serverMethodClass_ = cls;
}

void TRESTServicePooler::AddDataRoute(std::string route, const ComponentClass& cls) {
  dataRoutes_.push_back({std::move(route), cls});
}

uint16_t TRESTServicePooler::BoundPort() const { return server_ ? server_->Port() : 0; }

void TRESTServicePooler::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    std::unique_ptr<http::HttpServer> server = std::move(server_);
    stopLeftHandlers_ = !server->Stop();
    if (stopLeftHandlers_) {
      // A handler left behind may still read it once it returns: it is never freed.
      KeepForever(std::shared_ptr<Component>(std::move(prototype_)));
    } else {
      prototype_.reset();  // after the last request that could read it
    }
    return;
  }
  if (ServicePort < 0 || ServicePort > 65535) {
    throw Error("Invalid port " + std::to_string(ServicePort));
  }
  served_.store(0, std::memory_order_relaxed);
  failed_.store(0, std::memory_order_relaxed);
  graceEnded_->store(false);
  http::HttpServerOptions options;
  options.port = static_cast<uint16_t>(ServicePort);
  options.workerThreads = ServerThreadPoolCount > 0 ? ServerThreadPoolCount : 1;
  options.headerLimit = HeaderLimit;
  options.bodyLimit = BodyLimit;
  options.readTimeout = ReadTimeout;
  options.idleTimeout = IdleTimeout;
  options.maxConnections = MaxConnections;
  options.stopTimeout = StopTimeout;
  options.tls = UseSSL;
  options.certificateChainFile = CertificateChainFile;
  options.privateKeyFile = PrivateKeyFile;
  options.bodyMemoryLimit = BodyMemoryLimit;
  options.earlyReply = [this](const http::HttpRequest& request) { return EarlyReply(request); };
  options.mayBlock = [this](const http::HttpRequest& request) { return MayBlock(request); };
  // The database statements still running when the stop's grace ends are cancelled, so
  // that their handlers return through their error path. The hook may outlive the stop: it
  // holds nothing of this object's but the flag.
  options.onGraceEnd = [graceEnded = graceEnded_] {
    graceEnded->store(true);
    db::CancelRunningCalls();
  };
  // The class's events are the same on every instance: one made now answers MayBlock.
  std::unique_ptr<Component> prototype;
  if (serverMethodClass_) prototype = serverMethodClass_.Create();
  auto server = std::make_unique<http::HttpServer>(
      options, [this](const http::HttpRequest& request) { return aCommandGet(request); });
  prototype_ = std::move(prototype);
  try {
    server->Start();  // raises with the underlying message; nothing changes then
  } catch (...) {
    prototype_.reset();
    throw;
  }
  server_ = std::move(server);
}

void TRESTServicePooler::CountReply(int status) const {
  served_.fetch_add(1, std::memory_order_relaxed);
  if (status >= 500) failed_.fetch_add(1, std::memory_order_relaxed);
}

void TRESTServicePooler::CountMetrics(const http::HttpRequest& request, int event, int status,
                                      size_t bytesOut,
                                      std::chrono::steady_clock::time_point start) {
  const auto took = std::chrono::steady_clock::now() - start;
  metrics::CountRequest(event, metrics::ClassOfMethod(request.method), status,
                        std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(),
                        request.body.size(), bytesOut);
}

TServerMethodDataModule* TRESTServicePooler::Prototype() const {
  return prototype_ ? prototype_->AsDataModule() : nullptr;
}

std::chrono::steady_clock::time_point TRESTServicePooler::LoginNow() const {
  return LoginClock ? LoginClock() : std::chrono::steady_clock::now();
}

namespace {

// The access log's record of a reply, made after it (also of one that escaped as an error).
template <class Answer>
auto Logged(const std::function<void(const AccessRecord&)>& onAccess,
            const http::HttpRequest& request, Answer answer) -> decltype(answer()) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto log = [&](int status, size_t bytes) {
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    onAccess(MakeAccessRecord(request, status, bytes, took));
  };
  decltype(answer()) reply;
  try {
    reply = answer();
  } catch (...) {
    log(500, 0);  // the HTTP server answers an escaped error with 500 of its own
    throw;
  }
  if constexpr (std::is_same_v<decltype(reply), http::HttpResponse>) {
    log(reply.status, reply.body.size());
  } else {
    if (reply) log(reply->status, reply->body.size());
  }
  return reply;
}

bool IsHealthPath(const TRESTServicePooler& service, const http::HttpRequest& request) {
  return !service.HealthPath.empty() && service.HealthCheck &&
         PathOf(request.url) == service.HealthPath;
}

}  // namespace

std::optional<http::HttpResponse> TRESTServicePooler::EarlyReply(
    const http::HttpRequest& request) const {
  // Every reply that the body cannot change goes out before it: the health check and a
  // plain file as well as the refusals, so that no client without credentials gets a body
  // of its own held in memory.
  const auto start = std::chrono::steady_clock::now();
  int event = metrics::kEventOther;
  auto early = [&]() -> std::optional<http::HttpResponse> {
    if (IsHealthPath(*this, request)) {
      event = metrics::kEventHealth;
      return HealthReply(HealthPath, HealthCheck, request);
    }
    return RunGuards(*this, request, &event);
  };
  std::optional<http::HttpResponse> reply = OnAccess ? Logged(OnAccess, request, early) : early();
  if (reply) {
    CountReply(reply->status);
    CountMetrics(request, event, reply->status, reply->body.size(), start);
  }
  return reply;
}

bool TRESTServicePooler::MayBlock(const http::HttpRequest& request) const {
  if (IsHealthPath(*this, request)) return false;
  return MayWaitOnDatabase(*this, request);
}

http::HttpResponse TRESTServicePooler::aCommandGet(const http::HttpRequest& request) const {
  // The health endpoint comes before the pipeline: it needs no credentials and no data
  // module, and must answer while the database is away.
  metrics::InFlightScope inFlight;
  const auto start = std::chrono::steady_clock::now();
  int event = metrics::kEventOther;
  auto answer = [this, &request, &event] {
    if (std::optional<http::HttpResponse> health = HealthReply(HealthPath, HealthCheck, request)) {
      event = metrics::kEventHealth;
      return std::move(*health);
    }
    return RunPipeline(*this, request, &event);
  };
  // A request still running when the stop's grace ended is told so, whatever the
  // cancelled work answered (the HTTP server sends the same reply); logged as sent.
  auto told = [&answer, this] {
    http::HttpResponse reply = answer();
    if (graceEnded_->load()) {
      reply = http::HttpResponse{503, http::kServiceStoppingText, "text/plain", "", ""};
    }
    return reply;
  };
  http::HttpResponse reply;
  try {
    reply = OnAccess ? Logged(OnAccess, request, told) : told();
  } catch (...) {
    CountReply(500);  // the HTTP server answers an escaped error with 500 of its own
    CountMetrics(request, event, 500, 0, start);
    throw;
  }
  CountReply(reply.status);
  CountMetrics(request, event, reply.status, reply.body.size(), start);
  return reply;
}

}  // namespace velmora::pipeline

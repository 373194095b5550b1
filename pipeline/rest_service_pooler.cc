/*
 * Runs the HTTP server's life cycle and answers its requests. SetActive copies the settings into
 * server options and gives the server a handler that calls aCommandGet on this object. aCommandGet
 * tries the health endpoint, falls back to the pipeline, and reports the outcome to OnAccess when
 * that is set.
 */
#include "pipeline/rest_service_pooler.h"

#include "pipeline/request_pipeline.h"
#include "platform/error.h"
#include "platform/os.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {

TRESTServicePooler::TRESTServicePooler()
    : WebRoot(os::ProgramFolder() + "www"),
      ProgramFolder(os::ProgramFolder()),
      corsHeaders_{"Access-Control-Allow-Origin=*",
                   "Access-Control-Allow-Methods=GET, POST, PATCH, PUT, DELETE, OPTIONS",
                   "Access-Control-Allow-Headers=Content-Type, Origin, Accept, Authorization, "
                   "X-CUSTOM-HEADER"} {}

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
  // Asking for the current state does nothing, so a changed port or limit takes effect after a
  // stop and a new start.
  if (active == Active()) return;
  if (!active) {
    // Moving the pointer out first makes Active() false and BoundPort() 0 while Stop runs; the
    // server is destroyed on return.
    std::unique_ptr<http::HttpServer> server = std::move(server_);
    server->Stop();
    return;
  }
  // Checked before the narrowing cast below, which would turn 65536 into 0, the value that asks
  // for a free port.
  if (ServicePort < 0 || ServicePort > 65535) {
    throw Error("Invalid port " + std::to_string(ServicePort));
  }
  http::HttpServerOptions options;
  options.port = static_cast<uint16_t>(ServicePort);
  // Zero or a negative count becomes one worker.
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
  auto server = std::make_unique<http::HttpServer>(
      options, [this](const http::HttpRequest& request) { return aCommandGet(request); });
  server->Start();  // raises with the underlying message; nothing changes then
  // Assigned after Start has returned, so a start that throws destroys the local server and leaves
  // server_ null.
  server_ = std::move(server);
}

http::HttpResponse TRESTServicePooler::aCommandGet(const http::HttpRequest& request) const {
  // The health endpoint comes before the pipeline: it needs no credentials and no data
  // module, and must answer while the database is away.
  auto answer = [this, &request] {
    if (std::optional<http::HttpResponse> health = HealthReply(HealthPath, HealthCheck, request)) {
      return std::move(*health);
    }
    return RunPipeline(*this, request);
  };
  if (!OnAccess) return answer();
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps durations right when the system time is adjusted.
  const Clock::time_point start = Clock::now();
  auto log = [&](int status, size_t bytes) {
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    OnAccess(MakeAccessRecord(request, status, bytes, took));
  };
  http::HttpResponse reply;
  try {
    reply = answer();
  } catch (...) {
    log(500, 0);  // the HTTP server answers an escaped error with 500 of its own
    throw;
  }
  // Logged outside the try block, so an exception from OnAccess itself is not recorded a second
  // time as a 500.
  log(reply.status, reply.body.size());
  return reply;
}

}  // namespace velmora::pipeline

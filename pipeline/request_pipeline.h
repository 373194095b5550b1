// The request pipeline: one HTTP request from intake to reply, as a chain of named steps
// (path check, cross-origin headers, plain files, the refusals of the request line and
// headers, headers, body, class choice and the data-module instance, authentication,
// welcome check, method dispatch, reply), each of which either answers the request or
// passes it on.
//
// Thread-safety: runs on the calling worker thread and reads the service's settings; the
// one shared state it writes is the service's login limiter (thread-safe). Everything it
// creates belongs to the one request and is freed when it returns.
#pragma once

#include <optional>

#include "platform/http/http_server.h"

namespace velmora::pipeline {

class TRESTServicePooler;

// The reply to `request`. Errors that the design lets escape (a request that cannot be
// read, a failure outside the handlers' guards) leave as exceptions.
// `metricEvent`, when given, is set to the metrics label of what answered (a plain file,
// a command, an event; metrics::kEventOther otherwise or when an error escapes).
http::HttpResponse RunPipeline(const TRESTServicePooler& service, const http::HttpRequest& request,
                               int* metricEvent = nullptr);

// The pipeline's reply when its first steps decide it from the request's line and headers
// alone, a body not read yet: a path that climbs out (404), a plain file (or the system
// folder's 404), cross-site (403), an address blocked for failed logins (429), credentials
// refused whatever the request names (401), too many path segments (414). Nothing
// otherwise. Never creates the request's parameters or runs an event or a command; a
// refused login counts as the full pipeline counts it.
std::optional<http::HttpResponse> RunGuards(const TRESTServicePooler& service,
                                            const http::HttpRequest& request,
                                            int* metricEvent = nullptr);

// Whether the request may wait on the database: false when the pipeline refuses it before
// the data module, or answers it with a plain file, the welcome page, the event list or an
// event without a handler; true for a pooler command, an event with a handler, and whenever
// a hook of the data module could decide otherwise. Counts nothing.
bool MayWaitOnDatabase(const TRESTServicePooler& service, const http::HttpRequest& request);

}  // namespace velmora::pipeline

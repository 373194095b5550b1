// The request pipeline: one HTTP request from intake to reply, as a chain of named steps
// (path check, headers, cross-origin headers, plain files, body, class choice and the
// data-module instance, authentication, welcome check, method dispatch, reply), each of
// which either answers the request or passes it on.
//
// Thread-safety: runs on the calling worker thread and only reads the service's settings;
// everything it creates belongs to the one request and is freed when it returns.
#pragma once

#include "platform/http/http_server.h"

namespace velmora::pipeline {

class TRESTServicePooler;

// The reply to `request`. Errors that the design lets escape (a request that cannot be
// read, a failure outside the handlers' guards) leave as exceptions.
http::HttpResponse RunPipeline(const TRESTServicePooler& service, const http::HttpRequest& request);

}  // namespace velmora::pipeline

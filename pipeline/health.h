// The health endpoint and the access log of the HTTP service: what a process supervisor or
// load balancer asks without credentials, and the one line per request an operator can
// turn on. Both are plain functions of a request and its reply, so that the service's
// request path stays the same whether they are on or off.
//
// Thread-safety: stateless; called concurrently from the worker threads.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_server.h"

namespace velmora::pipeline {

// The default path of the health endpoint. No event, pooler command or data route can be
// called by it: their names are identifiers, and "~" is no identifier character.
inline constexpr char kDefaultHealthPath[] = "/~health";

// The URL's path: everything before the query.
std::string_view PathOf(std::string_view url);

// The health reply when `request` asks for `healthPath` (the path exactly, any query
// ignored), else nothing. GET and HEAD are answered 200 when `databaseReachable` says so and
// 503 when not, with a short JSON body that says nothing else; other methods get 405.
// An empty `healthPath` turns the endpoint off. REQUIRES: databaseReachable returns within
// a bounded time.
std::optional<http::HttpResponse> HealthReply(std::string_view healthPath,
                                              const std::function<bool()>& databaseReachable,
                                              const http::HttpRequest& request);

// What the access log tells of one request: never its credentials, query, parameters or
// body.
struct AccessRecord {
  std::string remoteAddress;
  std::string method;
  std::string path;  // without the query, nor the user part of an absolute URL
  int status = 0;
  size_t bytes = 0;  // of the reply's body as the handler wrote it; 0 for HEAD
  std::chrono::microseconds duration{0};
};

AccessRecord MakeAccessRecord(const http::HttpRequest& request, int status, size_t bytes,
                              std::chrono::microseconds duration);

// "access ADDRESS METHOD PATH STATUS BYTES bytes MS ms", one line without its end; bytes
// outside printable ASCII and blanks are written as %XX so that the fields stay apart. The
// time is the log's own.
std::string AccessLogLine(const AccessRecord& record);

}  // namespace velmora::pipeline

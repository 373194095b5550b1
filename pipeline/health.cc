#include "pipeline/health.h"

#include <cstdio>

#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

// A field of the log line: printable ASCII as is, anything else (blanks, line ends,
// control bytes, UTF-8) as %XX.
std::string LogField(std::string_view text) {
  if (text.empty()) return "-";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // '%' is escaped too, so a literal "%20" becomes "%2520" and can't be taken for an escaped
    // blank.
    if (c > 0x20 && c < 0x7f && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for '%', two digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out.append(hex);
    }
  }
  return out;
}

// The URL without a user part: a request target in absolute form
// ("http://user:password@host/...") carries the caller's credentials before the host.
std::string WithoutUserPart(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0 || url.find_first_of("/?") < scheme) {
    return std::string(url);
  }
  size_t authority = scheme + 3;
  size_t end = url.find_first_of("/?#", authority);
  std::string_view host =
      url.substr(authority, end == std::string_view::npos ? end : end - authority);
  size_t at = host.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)).append(url.substr(authority + at + 1));
}

}  // namespace

// Without '?', find gives npos and substr keeps the whole URL. The result points into the caller's
// string.
std::string_view PathOf(std::string_view url) { return url.substr(0, url.find('?')); }

std::optional<http::HttpResponse> HealthReply(std::string_view healthPath,
                                              const std::function<bool()>& databaseReachable,
                                              const http::HttpRequest& request) {
  // Calling an empty std::function would throw, so a missing check also turns the endpoint off.
  if (healthPath.empty() || !databaseReachable || PathOf(request.url) != healthPath) {
    return std::nullopt;
  }
  const std::string noStore = "Cache-Control: no-store";
  // Tested before the check runs, so a refused method costs no database call.
  if (!text::EqualsIgnoreCase(request.method, "GET") &&
      !text::EqualsIgnoreCase(request.method, "HEAD")) {
    return http::HttpResponse{405, "{\"status\":\"method not allowed\"}", "application/json",
                              noStore + "\r\nAllow: GET, HEAD"};
  }
  if (databaseReachable()) {
    return http::HttpResponse{200, "{\"status\":\"ok\",\"database\":\"ok\"}", "application/json",
                              noStore};
  }
  return http::HttpResponse{503, "{\"status\":\"unavailable\",\"database\":\"unreachable\"}",
                            "application/json", noStore};
}

AccessRecord MakeAccessRecord(const http::HttpRequest& request, int status, size_t bytes,
                              std::chrono::microseconds duration) {
  AccessRecord record;
  record.remoteAddress = request.remoteAddress;
  record.method = request.method;
  record.path = WithoutUserPart(PathOf(request.url));
  // What is left of a target that names a user in another shape ("//user:pw@host/...",
  // "http:/user:pw@host", a password holding "/" or "#") cannot be told from a path: the
  // record keeps only what follows its last "@".
  if (size_t at = record.path.rfind('@'); at != std::string::npos) {
    record.path = "***" + record.path.substr(at);
  }
  record.status = status;
  record.bytes = text::EqualsIgnoreCase(request.method, "HEAD") ? 0 : bytes;
  record.duration = duration;
  return record;
}

std::string AccessLogLine(const AccessRecord& record) {
  // Milliseconds with three decimals, written by hand: the process's locale may have a
  // decimal comma.
  long long us = record.duration.count() < 0 ? 0 : record.duration.count();
  // 3214 us gives "3.214"; %03lld keeps the zeros, so 5 us gives "0.005".
  char ms[32];
  std::snprintf(ms, sizeof ms, "%lld.%03lld", us / 1000, us % 1000);
  return "access " + LogField(record.remoteAddress) + " " + LogField(record.method) + " " +
         LogField(record.path) + " " + std::to_string(record.status) + " " +
         std::to_string(record.bytes) + " bytes " + ms + " ms";
}

}  // namespace velmora::pipeline

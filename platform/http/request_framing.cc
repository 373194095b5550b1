// FramingIsSound: the host and body-length checks before a body is read.
#include "platform/http/request_framing.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace velmora::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

}  // namespace

bool FramingIsSound(const bhttp::request_header<>& req) {
  size_t hosts = req.count(bhttp::field::host);
  // HTTP/1.0 may omit Host, but a repeated one fails in either version.
  if (hosts > 1 || (req.version() >= 11 && hosts == 0)) return false;
  auto codings = req.equal_range(bhttp::field::transfer_encoding);
  if (codings.first == codings.second) return true;
  // With both fields present, two readers could disagree on where the body ends.
  if (req.count(bhttp::field::content_length) > 0) return false;
  beast::string_view last;
  for (auto it = codings.first; it != codings.second; ++it) {
    // Reset per field line, so the final line decides: "gzip, chunked" passes, "chunked, gzip"
    // fails, and so does an empty last line.
    last = {};
    for (auto coding : bhttp::token_list(it->value())) last = coding;
  }
  return beast::iequals(last, "chunked");
}

}  // namespace velmora::http

// Whether a request's header block frames it soundly: one host, and a body length nobody
// could read otherwise. Checked before any byte of the body is read. Thread-safe.
// Internal to platform/http.
#pragma once

// clang-format off
#include <utility>
#include <boost/beast/http/message.hpp>
// clang-format on

namespace velmora::http {

// RFC 9112 6.3: a request whose body length is not certain is refused, so that no byte of
// it is ever read as a request of its own (smuggled past a proxy that framed it otherwise).
// An HTTP/1.1 request names exactly one host.
bool FramingIsSound(const boost::beast::http::request_header<>& req);

}  // namespace velmora::http

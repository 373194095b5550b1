// The bytes before a reply's body, written straight from the reply's header: the start
// line, then each field in its order, then the blank line, as the HTTP library's own
// serializer would write them, without its buffer machinery. Internal to platform/http.
#pragma once

#include <string>

// clang-format off
#include <utility>
#include <boost/beast/http/message.hpp>
// clang-format on

namespace velmora::http {

void AppendReplyHead(std::string& out, const boost::beast::http::response_header<>& head);

}  // namespace velmora::http

// The header fields a handler adds to its reply, given as "Name: value" lines, set on the
// reply's header. Thread-safe. Internal to platform/http.
#pragma once

#include <string_view>

// clang-format off
#include <utility>
#include <boost/beast/http/message.hpp>
// clang-format on

namespace velmora::http {

// Sets the headers of "Name: value" lines (CR LF separated, blank lines ignored).
void SetExtraHeaders(boost::beast::http::response_header<>& res, std::string_view lines);

}  // namespace velmora::http

// Gzip: a reply body compressed in one go into a gzip member, for replies whose request
// allows it (accept_encoding.h). Thread-safe. Internal to platform/http.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::http {

// Nothing when zlib fails; the body then goes uncompressed.
std::optional<std::string> Gzip(std::string_view body);

}  // namespace velmora::http

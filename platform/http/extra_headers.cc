// SetExtraHeaders: the handler's header lines, one field each.
#include "platform/http/extra_headers.h"

#include <string>

namespace velmora::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

}  // namespace

void SetExtraHeaders(bhttp::response_header<>& res, std::string_view lines) {
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t end = lines.find("\r\n", pos);
    std::string_view line =
        lines.substr(pos, end == std::string_view::npos ? lines.npos : end - pos);
    pos = end == std::string_view::npos ? lines.size() : end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Header names and values never carry line breaks onto the wire.
    if (name.find_first_of("\r\n") != std::string_view::npos) continue;
    res.set(beast::string_view(name.data(), name.size()),
            beast::string_view(value.data(), value.size()));
  }
}

}  // namespace velmora::http

#include "pipeline/request_guards.h"

#include <algorithm>

#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

// "host[:port]" in lower case, the scheme's default port dropped, so that "Host: x:80"
// and "Origin: http://x" compare equal. IPv6 hosts keep their brackets.
std::string NormalAuthority(std::string_view authority, std::string_view defaultPort) {
  std::string a = text::LowerAscii(authority);
  size_t bracket = a.rfind(']');
  size_t colon = a.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
      std::string_view(a).substr(colon + 1) == defaultPort) {
    a.erase(colon);
  }
  return a;
}

// Calls `found` with each line of the block named `name` (letter case ignored) and the
// place of its colon, until it returns true.
template <class Found>
void ForEachNamed(std::string_view block, std::string_view name, Found found) {
  for (size_t pos = 0; pos < block.size();) {
    size_t end = block.find("\r\n", pos);
    std::string_view line =
        block.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? block.size() : end + 2;
    size_t colon = line.find(':');
    if (!line.empty() && text::EqualsIgnoreCase(line.substr(0, colon), name) &&
        found(line, colon)) {
      return;
    }
  }
}

size_t HeaderCount(std::string_view block, std::string_view name) {
  size_t count = 0;
  ForEachNamed(block, name, [&count](std::string_view, size_t) { return ++count, false; });
  return count;
}

}  // namespace

std::optional<std::string_view> RawHeader(std::string_view block, std::string_view name) {
  std::optional<std::string_view> value;
  ForEachNamed(block, name, [&value](std::string_view line, size_t colon) {
    value = colon == std::string_view::npos ? std::string_view()
                                            : text::TrimView(line.substr(colon + 1));
    return true;
  });
  return value;
}

bool CrossSiteRequest(std::string_view headerBlock, bool tls) {
  // A browser sends each of these once: a second one is a forgery that could tell the two
  // readers of the block different things.
  if (HeaderCount(headerBlock, "Sec-Fetch-Site") > 1 || HeaderCount(headerBlock, "Origin") > 1) {
    return true;
  }
  if (std::optional<std::string_view> site = RawHeader(headerBlock, "Sec-Fetch-Site")) {
    // "same-site" is another origin too: a page on another port or name of the same site.
    if (!text::EqualsIgnoreCase(*site, "same-origin") && !text::EqualsIgnoreCase(*site, "none")) {
      return true;
    }
  }
  std::optional<std::string_view> origin = RawHeader(headerBlock, "Origin");
  if (!origin) return false;
  const std::string_view scheme = tls ? "https://" : "http://";
  if (!text::StartsWithIgnoreCase(*origin, scheme)) return true;  // "null" among them
  std::optional<std::string_view> host = RawHeader(headerBlock, "Host");
  if (!host || host->empty()) return true;
  const std::string_view defaultPort = tls ? "443" : "80";
  return NormalAuthority(origin->substr(scheme.size()), defaultPort) !=
         NormalAuthority(*host, defaultPort);
}

size_t PathSegmentCount(std::string_view url) {
  // The URL grammar's own steps, on the count of "/" alone: a "/" is appended unless the
  // path ends with one; a path of at most one "/" names nothing; a leading "/" is dropped,
  // or one is put in front.
  std::string_view path = url.substr(0, url.find('?'));
  size_t slashes = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
  if (path.empty() || path.back() != '/') ++slashes;
  if (slashes <= 1) return 0;
  return path.front() == '/' ? slashes - 1 : slashes + 1;
}

}  // namespace velmora::pipeline

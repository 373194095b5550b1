// What the pipeline refuses from a request's line and header block alone, before any
// header becomes a parameter and before the path is split: requests a browser sends on
// behalf of another site, and paths with more segments than the service takes. Both work
// on the raw block, so that the HTTP server can ask them before it reads a body.
//
// Thread-safety: stateless; called concurrently from the worker threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pipeline {

// The value of the first header named `name` (letter case ignored) in a block of
// "Name: value" lines separated by CR LF, without the blanks around it; nothing when
// absent. Names are compared as the header list compares them (HeaderList::Value).
std::optional<std::string_view> RawHeader(std::string_view block, std::string_view name);

// Whether a browser marks the request as made for another origin: a "Sec-Fetch-Site" other
// than "same-origin" or "none" (a typed address), an "Origin" that is not this service's
// own origin (the scheme, "https" when `tls` else "http", and the host and port of the
// "Host" header, default ports omitted, letter case ignored), or either header twice.
// "Origin: null" is foreign; without Origin and Sec-Fetch-Site (every client that is no
// browser) a request is never cross-site.
bool CrossSiteRequest(std::string_view headerBlock, bool tls);

// The number of path segments the URL grammar splits `url` into (the path before any
// "?"), counted without splitting it: "/a/b/c" has 3, "/" none.
size_t PathSegmentCount(std::string_view url);

}  // namespace velmora::pipeline

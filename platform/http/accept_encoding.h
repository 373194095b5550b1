// Whether a request's Accept-Encoding header lets its reply be gzipped: a plain function of
// the header's value, so that every rule of the header can be tried without a socket.
// Thread-safe.
#pragma once

#include <string_view>

namespace velmora::http {

// The value is a comma-separated list of codings, each with optional ";name=value"
// parameters; codings and parameter names are compared without regard to letter case,
// and blanks around every token are skipped. A coding's weight is its q parameter (1
// without one); q=0 in any spelling (0, 0.0, 0.00, 0.000) refuses it. A q that is not a
// valid q-value (more than three decimals, above 1, a sign, letters) counts as q=0: a
// header we cannot read never brings gzip to a client that may not take it.
//
// "gzip" or "x-gzip" listed with a weight above 0 allows gzip; when neither is listed,
// "*" with a weight above 0 allows it. An empty value, "identity" alone or other codings
// alone do not. When a coding is listed twice, its highest weight counts.
bool AcceptsGzip(std::string_view acceptEncoding);

}  // namespace velmora::http

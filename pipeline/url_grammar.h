// The URL grammar: the URL parts from the path's first segments, positional parameters
// from the rest, and parameters from the query items. The parameter list of a request is
// created here, the first time a parameter is needed, so that URL parameters come first.
#pragma once

#include <string>
#include <string_view>

#include "formats/dw_params.h"
#include "formats/enums.h"
#include "pipeline/request_state.h"

namespace velmora::pipeline {

// What the readers of a request need of the service's settings.
struct ReaderSettings {
  formats::TEncodeSelect encoding = formats::TEncodeSelect::esUtf8;
  std::string serverContext;
  bool hasDataRoutes = false;
};

// "%uXXXX" gives that UTF-16 unit, "%XX" that byte, every other character its byte; the
// bytes are then read in `encoding`. A "%" escape with non-hexadecimal digits is dropped
// together with its digits.
std::string PercentDecode(std::string_view text, formats::TEncodeSelect encoding);

// Fills the URL parts and the parameters of the path and query (clearing the parts first).
void ParseUrl(const ReaderSettings& settings, RequestState& state);
// Creates the parameter list (and so parses the URL) when it does not exist yet.
formats::TDWParams& EnsureParams(const ReaderSettings& settings, RequestState& state);

}  // namespace velmora::pipeline

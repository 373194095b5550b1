// Reading a request into its working values: the URL grammar (parts, positional
// parameters, query items), the header block and the body (form lines, multipart parts,
// the binary parameter list), with the reserved transport names that set the flags.
#pragma once

#include <string>
#include <string_view>

#include "formats/enums.h"
#include "pipeline/request_state.h"

namespace velmora::pipeline {

// What the readers need of the service's settings.
struct TReaderSettings {
  formats::TEncodeSelect encoding = formats::TEncodeSelect::esUtf8;
  std::string serverContext;
  bool hasDataRoutes = false;
};

// "%uXXXX" gives that UTF-16 unit, "%XX" that byte, every other character its byte; the
// bytes are then read in `encoding`. A "%" escape with non-hexadecimal digits is dropped
// together with its digits.
std::string PercentDecode(std::string_view text, formats::TEncodeSelect encoding);

// Fills the URL parts and the parameters of the path and query (clearing the parts first).
void ParseUrl(const TReaderSettings& settings, TRequestState& state);
// Creates the parameter list (and so parses the URL) when it does not exist yet.
formats::TDWParams& EnsureParams(const TReaderSettings& settings, TRequestState& state);

// The header block ("Name: value" lines separated by CR LF, in the 8-bit code page).
void ReadHeaders(const TReaderSettings& settings, std::string_view block, TRequestState& state);
// The body of state.rawBody, after the headers.
void ReadBody(const TReaderSettings& settings, TRequestState& state);

}  // namespace velmora::pipeline

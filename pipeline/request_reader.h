// Reading a request into its working values: the header block and the body (form lines,
// multipart parts, the binary parameter list), with the reserved transport names that set
// the flags. The URL itself is read by the URL grammar (url_grammar.h).
#pragma once

#include <string>
#include <string_view>

#include "pipeline/request_state.h"
#include "pipeline/url_grammar.h"

namespace velmora::pipeline {

// The header block ("Name: value" lines separated by CR LF, in the 8-bit code page).
void ReadHeaders(const ReaderSettings& settings, std::string_view block, RequestState& state);
// The body of state.rawBody, after the headers.
void ReadBody(const ReaderSettings& settings, RequestState& state);

}  // namespace velmora::pipeline

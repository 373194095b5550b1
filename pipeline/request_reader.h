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

// The body (state.rawBody), after the headers: ReadBodyFlags, then ReadBodyFields when it
// says so. REQUIRES: the bytes state.rawBody views outlive the call.
void ReadBody(const ReaderSettings& settings, RequestState& state);
// The flags that the request's parameters carry; returns whether the body's fields are
// to be read at all (not for a GET or DELETE request with headers).
bool ReadBodyFlags(const ReaderSettings& settings, RequestState& state);
// Every field of the body, in order.
void ReadBodyFields(const ReaderSettings& settings, RequestState& state);
// Whether each field of the body would only set the text of an ordinary parameter: none
// carries a reserved name, a parameter envelope or a binary parameter list. Reading such
// fields cannot fail and changes nothing but the parameter list. One pass over the body,
// holding at most one multipart value.
bool BodyFieldsOnlySetText(const RequestState& state);

}  // namespace velmora::pipeline

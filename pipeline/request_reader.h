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
// Which fields a pass over the body reads. A body without parameter envelopes and binary
// lists can be read in two passes with the same outcome as one: its text fields only set
// ordinary parameters, which nothing else reads while the body is read, and its reserved
// names only set flags and URL parts, which text fields never touch.
enum class BodyFields {
  kAll,         // every field, in order
  kAllButText,  // all but the values of ordinary text fields
  kText,        // those values, after a kAllButText pass
};
// The fields of the body, in order. `asyncAtStart` is the asynchronous flag as it stood
// before the kAllButText pass (a kText pass tells reserved names as that pass did).
void ReadBodyFields(const ReaderSettings& settings, RequestState& state,
                    BodyFields which = BodyFields::kAll, bool asyncAtStart = false);
// Whether no field of the body is a parameter envelope or a binary parameter list, so that
// it can be read in two passes. One pass over the body, holding at most one multipart value.
bool BodyFieldsHoldNoEnvelopeOrList(const RequestState& state);

}  // namespace velmora::pipeline

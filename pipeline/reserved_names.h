// The reserved transport names: inputs of a request that are flags of the transport
// (compression, base64 texts, asynchronous call, welcome message, access tag...) rather
// than parameters of an event. One table serves the header reader, the body reader and
// every look-up among the request's parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/dw_params.h"

namespace velmora::pipeline {

// In the order in which header and body field names are tested; the first ten are the
// names recognised there.
enum class Reserved : uint8_t {
  kWelcomeMessage,
  kAccessTag,
  kCompression,
  kEncodeStrings,
  kUseCript,
  kAsync,
  kBinaryRequest,
  kBinaryCompatible,
  kConnectionDefs,
  kServerEventName,
  kMetadataRequest,  // a parameter only
  kBinaryData,       // a body field of an octet-stream body or part only
};

// The name as clients spell it ("dwwelcomemessage", ..., "BinaryCompatibleMode",
// "MetadataRequest", "binarydata").
std::string_view ReservedName(Reserved name);

// The first reserved name that a header or body field name contains, letter case ignored.
// Once the call is asynchronous, "dwassyncexec" is an ordinary name.
std::optional<Reserved> ReservedInFieldName(std::string_view fieldName, bool async);

// The request parameter of a reserved name (exact name, letter case ignored), or null.
formats::TJSONParam* ReservedParam(const formats::TDWParams& params, Reserved name);

}  // namespace velmora::pipeline

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of texts and streams. The
// decoder is lenient and never raises: it reads whole groups of four characters, ignores
// a shorter trailing group, and lets characters outside the alphabet decode to zero bits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/memory_stream.h"

namespace velmora::formats {

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);

// Base64 of the UTF-8 bytes of a text, and back; decoded bytes that are not UTF-8 read
// as U+FFFD, as on every other path by which text enters. Bytes wanted as bytes go
// through Base64Decode.
std::string EncodeStrings(std::string_view text);
std::string DecodeStrings(std::string_view base64);

// The whole stream from position 0; leaves the stream at position 0.
std::string Encodeb64Stream(MemoryStream& stream);
// A new stream with the decoded bytes, at position 0. The caller owns it.
std::unique_ptr<MemoryStream> Decodeb64Stream(std::string_view base64);

}  // namespace velmora::formats

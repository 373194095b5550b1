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

// For callers that place the text themselves (a stored value writes its quotes around
// it): the length of the base64 of `n` bytes, and that text written at `out`, returning
// its end. REQUIRES: room at `out` for Base64Size(bytes.size()) characters.
constexpr size_t Base64Size(size_t n) { return (n + 2) / 3 * 4; }
char* Base64Encode(std::string_view bytes, char* out);

// Base64 written a piece at a time: the text of all the pieces is the base64 of their
// concatenation. REQUIRES: room at `out` for the Base64Size of all the bytes.
class Base64Writer {
 public:
  explicit Base64Writer(char* out) : out_(out) {}
  void Append(std::string_view bytes);
  // Writes the last group, padded; returns the end of the text.
  char* Finish();

 private:
  char* out_;
  unsigned char carry_[3];  // bytes that do not yet make a whole group
  size_t carried_ = 0;
};

// Base64 of the UTF-8 bytes of a text, and back; decoded bytes that are not UTF-8 read
// as U+FFFD, as on every other path by which text enters. Bytes wanted as bytes go
// through Base64Decode.
std::string EncodeStrings(std::string_view text);
std::string DecodeStrings(std::string_view base64);
// EncodeStrings of the UTF-8 form of Windows-1252 bytes, written at `out`; returns the
// end. The bytes are converted a piece at a time, so their UTF-8 form is never held whole.
// REQUIRES: room at `out` for Base64Size(text::Win1252ToUtf8Size(bytes)) characters.
char* EncodeWin1252Strings(std::string_view bytes, char* out);

// The whole stream from position 0; leaves the stream at position 0.
std::string Encodeb64Stream(MemoryStream& stream);
// A new stream with the decoded bytes, at position 0. The caller owns it.
std::unique_ptr<MemoryStream> Decodeb64Stream(std::string_view base64);

}  // namespace velmora::formats

// Conversions between the UTF-8 text the server works in and the other encodings
// that reach it: Windows-1252 (the 8-bit code page of the wire), 7-bit ASCII and UTF-16.
// All functions are pure and thread-safe; malformed UTF-8 decodes to U+FFFD. Conversions
// whose output may outgrow their input count it first and allocate it once.
#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Reads one code point at `pos` and advances `pos` past it. REQUIRES: pos < text.size().
char32_t NextCodePoint(std::string_view text, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);

// Characters that Windows-1252 lacks become "?".
std::string Utf8ToWin1252(std::string_view utf8);
std::string Win1252ToUtf8(std::string_view bytes);
// For callers that convert in pieces or into room of their own: the length of the UTF-8
// form of the bytes, and that form written at `out`, returning its end.
// REQUIRES: room at `out` for Win1252ToUtf8Size(bytes) bytes.
size_t Win1252ToUtf8Size(std::string_view bytes);
char* Win1252ToUtf8(std::string_view bytes, char* out);

// Characters above 127 become "?".
std::string Utf8ToAscii(std::string_view utf8);
// Bytes above 127 become U+FFFD.
std::string AsciiToUtf8(std::string_view bytes);

// Bytes read as UTF-8: each malformed sequence becomes U+FFFD, as NextCodePoint reads it;
// valid text comes back as it is, without a copy.
std::string ToValidUtf8(std::string bytes);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Number of UTF-16 code units the text needs (the "character count" of a Windows string).
size_t Utf16Length(std::string_view utf8);
bool IsAscii(std::string_view text);

}  // namespace velmora::text

// Small text helpers on UTF-8 std::string: trimming, ASCII letter case, case-insensitive
// comparison and search, replacement. Letter case is ASCII only: names, headers and
// reserved words of the wire are ASCII. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

std::string_view TrimView(std::string_view text);  // spaces and control characters
std::string Trim(std::string_view text);
std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Where `part` first occurs in `text`, ASCII letter case ignored; npos when nowhere.
size_t FindIgnoreCase(std::string_view text, std::string_view part);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);
// The byte length of the first `chars` characters of a UTF-8 text (all of it when shorter).
size_t Utf8Prefix(std::string_view text, size_t chars);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace velmora::text

/*
 * Works byte by byte and folds only ASCII letters, so multi-byte UTF-8 sequences pass through
 * intact. The case-insensitive searches rest on EqualsIgnoreCase, which folds both sides as it
 * goes instead of building lowered copies. TrimView returns a view into the caller's buffer, which
 * must outlive it.
 */
#include "platform/text/strings.h"

namespace velmora::text {

std::string_view TrimView(std::string_view text) {
  // Bytes from 0x80 up are negative where char is signed; the unsigned casts keep them from
  // counting as blanks.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

namespace {
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

size_t FindIgnoreCase(std::string_view text, std::string_view part) {
  // Adding to i, rather than subtracting the sizes, avoids unsigned wraparound when part is the
  // longer one. An empty part matches at 0.
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsIgnoreCase(text.substr(i, part.size()), part)) return i;
  }
  return std::string_view::npos;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  return FindIgnoreCase(text, part) != std::string_view::npos;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // An empty from would match without moving start forward, so the loop would never end.
  if (from.empty()) return std::string(text);
  size_t start = 0;
  for (size_t pos; (pos = text.find(from, start)) != std::string_view::npos;
       start = pos + from.size()) {
    // The search continues in the source text, so inserted text is not scanned again: "a" to "aa"
    // terminates.
    out.append(text, start, pos - start);
    out.append(to);
  }
  out.append(text, start);
  return out;
}

size_t Utf8Prefix(std::string_view text, size_t chars) {
  size_t at = 0;
  for (size_t n = 0; n < chars && at < text.size(); ++n) {
    // Takes one lead byte, then its continuation bytes (10xxxxxx), so the cut never splits a
    // character.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace velmora::text

/*
 * Escapes text for JSON strings in two strengths and tests whether a text already looks like JSON.
 * Both escapers try ShortEscape first and then differ: StringToJsonString escapes just the slash
 * besides and copies the remaining bytes, while escape_chars consults kSafe for ASCII and decodes
 * the rest from UTF-8 into UTF-16 escapes. Neither adds the surrounding quotes.
 */
#include "formats/escaping.h"

#include <array>

#include "platform/text/code_page.h"

namespace velmora::formats {
namespace {

// Characters that `escape_chars` writes as they are.
constexpr std::array<bool, 128> MakeSafe() {
  std::array<bool, 128> safe{};
  for (char c : std::string_view(" !$'()*-.@_")) safe[static_cast<unsigned char>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) safe[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) safe[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) safe[c] = true;
  return safe;
}
constexpr std::array<bool, 128> kSafe = MakeSafe();

void AppendUnicodeEscape(std::string& out, unsigned unit) {
  static const char kHex[] = "0123456789ABCDEF";
  char buf[6] = {
      '\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
      kHex[unit & 15]};
  out.append(buf, 6);
}

// The two-character escapes both escapers share, or nothing.
const char* ShortEscape(char c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

}  // namespace

std::string StringToJsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (const char* e = ShortEscape(c)) {
      out += e;
    } else if (c == '/') {
      out += "\\/";
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape_chars(std::string_view text, bool escape_space) {
  // Most texts need no escape at all: copy them whole.
  size_t plain = 0;
  while (plain < text.size()) {
    auto c = static_cast<unsigned char>(text[plain]);
    // The range test must come first, because kSafe has only 128 entries. A slash is not in the
    // table, so it ends this scan even if the loop below then writes it unchanged.
    if (c >= 0x80 || !kSafe[c] || (escape_space && c == ' ')) break;
    ++plain;
  }
  if (plain == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  char previous = 0;
  for (size_t pos = 0; pos < text.size();) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      if (const char* e = ShortEscape(static_cast<char>(c))) {
        out += e;
      } else if (c == '/') {
        // The slash is escaped only right after "<": "</a>" gains a backslash, "a/b" does not.
        out += previous == '<' ? "\\/" : "/";
      } else if (kSafe[c] && !(escape_space && c == ' ')) {
        out += static_cast<char>(c);
      } else {
        AppendUnicodeEscape(out, c);
      }
      previous = static_cast<char>(c);
      continue;
    }
    // NextCodePoint moves pos past the whole sequence; this branch has no increment of its own.
    char32_t cp = text::NextCodePoint(text, pos);
    if (cp >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits 0x3D
      // give D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      AppendUnicodeEscape(out, 0xD800 + (cp >> 10));
      AppendUnicodeEscape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      AppendUnicodeEscape(out, cp);
    }
    previous = 0;
  }
  return out;
}

bool LooksLikeJson(std::string_view text) {
  auto has = [text](char c) { return text.find(c) != std::string_view::npos; };
  return (has('{') && has('}')) || (has('[') && has(']'));
}

}  // namespace velmora::formats

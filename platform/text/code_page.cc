/*
 * Converts between UTF-8, UTF-16, Windows-1252 and ASCII by way of single code points.
 * NextCodePoint decodes UTF-8 and PutUtf8 encodes it, so malformed input is handled by one rule:
 * it becomes kReplacementChar and raises no error. Conversions to one-byte text write '?' for what
 * does not fit. Whole-string conversions to UTF-8 that cannot return their input as it is count
 * the output with Utf8Length before writing, so that function and PutUtf8 must agree on every
 * length.
 */
#include "platform/text/code_page.h"

#include <array>

namespace velmora::text {
namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes the code page leaves undefined,
// which map to the C1 control of the same value, as the Windows converter does.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t Win1252ToCodePoint(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) {
    char16_t mapped = kHighControls[b - 0x80];
    return mapped ? mapped : b;
  }
  return b;
}

// Returns -1 when no byte stands for cp. Only bytes 0x80 to 0x9F need the search: 0x20AC is found
// at index 0 and gives 0x80, while 0x81, whose entry is 0, matches 0x80 + 1 and gives 0x81.
int CodePointToWin1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i) {
    char32_t mapped = kHighControls[i] ? kHighControls[i] : 0x80 + i;
    if (mapped == cp) return 0x80 + i;
  }
  return -1;
}

size_t Utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes the UTF-8 form of `cp` at `out` and returns its end.
char* PutUtf8(char* out, char32_t cp) {
  auto put = [&out](char32_t byte) { *out++ = static_cast<char>(byte); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return out;
}

// A conversion to UTF-8 that walks its code points twice, once to count the output's
// bytes and once to write them: the result is allocated once, at its exact size.
// `forEach(emit)` calls emit(cp) for every code point of the input.
template <typename ForEach>
std::string ExactUtf8(const ForEach& forEach) {
  size_t size = 0;
  // forEach must emit the same code points on both runs, because the second writes without a
  // bounds check.
  forEach([&size](char32_t cp) { size += Utf8Length(cp); });
  std::string out(size, '\0');
  char* at = out.data();
  forEach([&at](char32_t cp) { at = PutUtf8(at, cp); });
  return out;
}

}  // namespace

// REQUIRES: pos < text.size(). Each call moves pos on by at least one byte, which is what ends the
// callers' loops.
char32_t NextCodePoint(std::string_view text, size_t& pos) {
  auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length. For C3 A9, cp starts as 3 and becomes
    // (3 << 6) | 0x29 = 0xE9, which is above 0x80 and so accepted.
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacementChar;
  }
  // A sequence cut off by the end skips its first byte only: a final E2 82 gives two replacement
  // characters, one for each byte.
  if (pos + extra >= text.size()) {
    ++pos;
    return kReplacementChar;
  }
  for (int i = 1; i <= extra; ++i) {
    auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += extra + 1;
  // Overlong forms, surrogates and values past 0x10FFFF are rejected after pos has passed the
  // whole sequence, so C0 80 gives a single replacement character.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacementChar;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, PutUtf8(bytes, cp));
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string Utf8ToWin1252(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  std::string out;
  // Enough for the whole result: each output byte uses up at least one input byte.
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    int b = CodePointToWin1252(NextCodePoint(utf8, pos));
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

std::string Win1252ToUtf8(std::string_view bytes) {
  if (IsAscii(bytes)) return std::string(bytes);
  std::string out(Win1252ToUtf8Size(bytes), '\0');
  Win1252ToUtf8(bytes, out.data());
  return out;
}

size_t Win1252ToUtf8Size(std::string_view bytes) {
  size_t size = 0;
  for (unsigned char b : bytes) size += Utf8Length(Win1252ToCodePoint(b));
  return size;
}

// REQUIRES: room for Win1252ToUtf8Size(bytes) bytes at out. No terminating zero is written.
char* Win1252ToUtf8(std::string_view bytes, char* out) {
  for (unsigned char b : bytes) out = PutUtf8(out, Win1252ToCodePoint(b));
  return out;
}

std::string Utf8ToAscii(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, pos);
    out += cp < 0x80 ? static_cast<char>(cp) : '?';
  }
  return out;
}

std::string AsciiToUtf8(std::string_view bytes) {
  if (IsAscii(bytes)) return std::string(bytes);
  return ExactUtf8([bytes](auto emit) {
    for (unsigned char b : bytes) emit(b < 0x80 ? b : kReplacementChar);
  });
}

std::string ToValidUtf8(std::string bytes) {
  std::string_view text = bytes;
  size_t pos = 0;
  // Find the first malformed sequence; most texts have none and are returned as they are.
  for (;;) {
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    if (pos == text.size()) return bytes;
    size_t start = pos;
    // A replacement character that is really in the text, as EF BF BD, decodes to the same value
    // as an error, so the bytes themselves are compared.
    if (NextCodePoint(text, pos) == kReplacementChar &&
        text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      break;
    }
  }
  // The valid part before `pos` reads back as the same bytes.
  return ExactUtf8([text](auto emit) {
    for (size_t at = 0; at < text.size();) emit(NextCodePoint(text, at));
  });
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(Utf16Length(utf8));
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, pos);
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give
      // 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return ExactUtf8([utf16](auto emit) {
    for (size_t i = 0; i < utf16.size(); ++i) {
      char32_t cp = utf16[i];
      // A high surrogate counts only with a low one right after it, and the pair is then consumed
      // together; a surrogate on its own becomes the replacement character.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
          utf16[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
        ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = kReplacementChar;
      }
      emit(cp);
    }
  });
}

size_t Utf16Length(std::string_view utf8) {
  size_t n = 0;
  // Code points from 0x10000 up take two units. Malformed input is counted as Utf8ToUtf16 writes
  // it, since both decode with NextCodePoint.
  for (size_t pos = 0; pos < utf8.size();) n += NextCodePoint(utf8, pos) >= 0x10000 ? 2 : 1;
  return n;
}

}  // namespace velmora::text

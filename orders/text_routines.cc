/*
 * Filters and rewrites UTF-8 text. Digits and commas can be handled byte by byte, because ASCII
 * bytes never occur inside a multi-byte sequence. Accent removal decodes code points instead,
 * looks each one up for a one-byte replacement and copies the source bytes when there is none, so
 * its result is never longer than the input.
 */
#include "orders/text_routines.h"

#include <algorithm>

#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace velmora::orders {

std::string SoNumeros(std::string_view Texto) {
  std::string digits;
  std::copy_if(Texto.begin(), Texto.end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  // Never empty, so a caller can bind the result without a check of its own.
  return digits.empty() ? std::string(11, '0') : digits;
}

std::string TrocaVirgula(std::string_view str) { return text::ReplaceAll(str, ",", "."); }

namespace {

// What RetiraAcentuacao puts in place of a code point; 0 keeps it.
char PlainLetter(char32_t c) {
  switch (c) {
    case U'#':
    case U'&':
    case U'\'':
    case U'<':
    case U'>':
    case U'|':
    case 0xA7:  // section sign
    case 0xAA:  // feminine ordinal
    case 0xB2:  // superscript two
    case 0xB3:  // superscript three
    case 0xB4:  // acute accent
    case 0xB9:  // superscript one
    case 0xBA:  // masculine ordinal
      return ' ';
    case 0xC7:
      return 'C';
    case 0xD1:
      return 'N';
    case 0xE7:
      return 'c';
    case 0xF1:
      return 'n';
    default:
      break;
  }
  struct Range {
    char32_t first, last;
    char letter;
  };
  // Both ends are included: 0xC3 gives 'A', while 0xC5 lies between two ranges and is kept.
  static constexpr Range kRanges[] = {
      {0xC0, 0xC4, 'A'}, {0xC8, 0xCB, 'E'}, {0xCC, 0xCF, 'I'}, {0xD2, 0xD6, 'O'}, {0xD9, 0xDC, 'U'},
      {0xE0, 0xE4, 'a'}, {0xE8, 0xEB, 'e'}, {0xEC, 0xEF, 'i'}, {0xF2, 0xF6, 'o'}, {0xF9, 0xFC, 'u'},
  };
  for (const Range& r : kRanges) {
    if (c >= r.first && c <= r.last) return r.letter;
  }
  return 0;
}

}  // namespace

std::string RetiraAcentuacao(std::string_view str) {
  std::string out;
  out.reserve(str.size());
  for (size_t pos = 0; pos < str.size();) {
    // NextCodePoint moves pos on, so the start is needed to copy the whole sequence.
    const size_t start = pos;
    const char32_t c = text::NextCodePoint(str, pos);
    if (char plain = PlainLetter(c); plain != 0) {
      out += plain;
    } else {
      out.append(str, start, pos - start);  // as it came, malformed bytes included
    }
  }
  return out;
}

}  // namespace velmora::orders

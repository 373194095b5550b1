/*
 * Converts text between UTF-8 and ASCII bytes in both directions, with esUtf8 alone choosing UTF-8
 * and any other selection falling to ASCII.
 */
#include "formats/text_encoding.h"

#include "platform/text/code_page.h"

namespace velmora::formats {

ByteEncoding GetEncodingID(TEncodeSelect select) {
  return select == TEncodeSelect::esUtf8 ? ByteEncoding::kUtf8 : ByteEncoding::kAscii;
}

std::string EncodeText(std::string text, TEncodeSelect select) {
  // The parameter is taken by value, so returning it moves the string instead of copying.
  if (GetEncodingID(select) == ByteEncoding::kUtf8 || text::IsAscii(text)) return text;
  return text::Utf8ToAscii(text);
}

std::string DecodeText(std::string_view bytes, TEncodeSelect select) {
  return GetEncodingID(select) == ByteEncoding::kUtf8 ? std::string(bytes)
                                                      : text::AsciiToUtf8(bytes);
}

}  // namespace velmora::formats

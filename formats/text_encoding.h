// The byte encodings a value's stored text may use: UTF-8 for esUtf8, 7-bit ASCII for
// esASCII and esANSI ("?" for characters above 127 when writing, U+FFFD for bytes above
// 127 when reading).
#pragma once

#include <string>
#include <string_view>

#include "formats/enums.h"

namespace velmora::formats {

enum class ByteEncoding { kUtf8, kAscii };

ByteEncoding GetEncodingID(TEncodeSelect select);
// UTF-8 text to the bytes of the encoding, and back to UTF-8. A text that needs no
// converting (any text in UTF-8, plain ASCII in the others) is returned as it came.
std::string EncodeText(std::string text, TEncodeSelect select);
std::string DecodeText(std::string_view bytes, TEncodeSelect select);

}  // namespace velmora::formats

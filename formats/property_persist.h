// The property list stream: a query parameter's published properties as tagged texts,
// carried base64-encoded inside the binary variant of the JSON parameter list.
//
// Layout: 0x01, then name/value pairs of tagged strings, then 0x00. A tagged string is
// 0x06 + 1-byte length (ASCII up to 255 bytes), 0x0C + 4-byte length (longer ASCII),
// 0x14 + 4-byte length + UTF-8, or 0x12 + 4-byte count + UTF-16LE (also the empty text).
//
// Properties of a query parameter: Name, DataType (a field type name), Size, Precision,
// NumericScale and Value. Value is absent for a null parameter; its text is the plain
// text for texts, decimal digits for integers, a "." separated number for floats,
// "True"/"False", "yyyy-mm-dd hh:nn:ss.zzz" for dates and base64 for bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/query_param.h"
#include "platform/memory_stream.h"

namespace velmora::formats {

class TPropertyPersist {
 public:
  // REQUIRES: the stream holds a property list from its position on. Raises StreamError
  // when it does not begin with the list-start byte or is cut short, and Error
  // ("Property X does not exist") for a property the query parameter lacks.
  static void LoadFromStream(db::QueryParam& param, MemoryStream& stream);
  static void SaveToStream(const db::QueryParam& param, MemoryStream& stream);

  static void WriteTaggedString(MemoryStream& stream, std::string_view text);
  static std::string ReadTaggedString(MemoryStream& stream);
};

}  // namespace velmora::formats

// One parameter of a database query: name, field type, null flag and value, with the
// size, precision and scale the server reports. The query classes bind these by name;
// the wire formats convert them to and from request parameters.
#pragma once

#include <string>
#include <vector>

#include "platform/db/field_types.h"
#include "platform/variant.h"

namespace velmora::db {

class QueryParam {
 public:
  QueryParam() = default;
  QueryParam(std::string name, FieldType type) : Name(std::move(name)), DataType(type) {}

  bool IsNull() const { return Value.IsEmpty(); }
  void Clear() { Value = Variant::Null(); }
  std::string AsString() const { return Value.ToString(); }
  // The bytes of a binary value (a byte array, or the text of anything else).
  std::string AsBytes() const { return Value.ToBytes(); }

  std::string Name;
  FieldType DataType = FieldType::ftUnknown;
  Variant Value = Variant::Null();
  std::vector<Variant> ArrayValues;  // one value per set of an array execution
  int Size = 0;
  int Precision = 0;
  int NumericScale = 0;
};

}  // namespace velmora::db

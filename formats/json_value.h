// TJSONValue: one value as it travels between the server and its clients. The value is
// kept in a single stored text (its wire text, encoded with `Encoding`) plus the tags that
// say what it is; it renders as a value envelope (jmEnvelope) or bare (jmPureJSON) and
// reads an envelope back. Owned by one parameter, handler or command; no locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "formats/enums.h"
#include "platform/memory_stream.h"
#include "platform/variant.h"

namespace velmora::formats {

class TJSONValue {
 public:
  TJSONValue() = default;

  // Converts (dates become date numbers; with `encode`, texts become base64) and stores.
  // REQUIRES for date types: a text that is a float, a date or a date number, else
  // ConversionError is raised and the value keeps what it had.
  void SetValue(const Variant& value, bool encode = true);
  // Stores a variant as it is (texts of some types in double quotes).
  void WriteValue(const Variant& value);

  // The stored text read back, converted to the value type.
  Variant Value() const;
  // The stored text read back without conversion (floats with the decimal marker).
  std::string AsString() const;
  bool IsNull() const { return isNull_; }

  std::string ToJSON() const;
  // Parses a value envelope: tags by position, the value text cut from the input.
  void LoadFromJSON(std::string_view envelope);

  // The stream's bytes, as base64, become an ovBlob value.
  void LoadFromStream(MemoryStream* stream, bool encode = true);
  // With `binary`, the decoded bytes of the value; else the stored bytes. Position ends at 0.
  void SaveToStream(MemoryStream& stream, bool binary) const;
  std::unique_ptr<MemoryStream> ToStream() const;
  void Clear();

  // The rendering of a stored text B (the envelope or the bare value).
  std::string FormatValue(std::string_view stored) const;

  // Tags.
  TObjectValue ObjectValue() const { return objectValue_; }
  void SetObjectValue(TObjectValue v) { objectValue_ = v; }
  TTypeObject TypeObject() const { return typeObject_; }
  void SetTypeObject(TTypeObject v) { typeObject_ = v; }
  TObjectDirection Direction() const { return direction_; }
  void SetDirection(TObjectDirection v) { direction_ = v; }
  bool Encoded() const { return encoded_; }
  void SetEncoded(bool v) { encoded_ = v; }
  // Changes only the encoding of texts stored from now on.
  TEncodeSelect Encoding() const { return encoding_; }
  void SetEncoding(TEncodeSelect v) { encoding_ = v; }
  TJsonMode JsonMode() const { return jsonMode_; }
  void SetJsonMode(TJsonMode v) { jsonMode_ = v; }
  const std::string& Tagname() const { return tagName_; }
  void SetTagname(std::string v) { tagName_ = std::move(v); }
  bool Binary() const { return binary_; }
  void SetBinary(bool v) { binary_ = v; }
  bool Utf8SpecialChars() const { return utf8SpecialChars_; }
  void SetUtf8SpecialChars(bool v) { utf8SpecialChars_ = v; }
  const std::string& FloatDecimalFormat() const { return floatDecimalFormat_; }
  void SetFloatDecimalFormat(std::string v) { floatDecimalFormat_ = std::move(v); }
  int DataType() const { return dataType_; }
  void SetDataType(int v) { dataType_ = v; }

  // The stored bytes as they are, and their replacement (used by dataset rendering).
  const std::string& StoredBytes() const { return stored_; }
  void SetStoredBytes(std::string bytes, bool isNull);

 private:
  std::string ReadText() const;

  std::string stored_;
  bool isNull_ = true;
  TObjectValue objectValue_ = TObjectValue::ovString;
  TTypeObject typeObject_ = TTypeObject::toObject;
  TObjectDirection direction_ = TObjectDirection::odINOUT;
  bool encoded_ = false;
  TEncodeSelect encoding_ = TEncodeSelect::esUtf8;
  TJsonMode jsonMode_ = TJsonMode::jmEnvelope;
  std::string tagName_ = "TAGJSON";
  bool binary_ = true;
  bool utf8SpecialChars_ = true;
  std::string floatDecimalFormat_;
  int dataType_ = 0;
};

// The value text of an envelope, cut out of the text as received: after the first
// "ValueType":", from the colon that follows the fifth key to the last "}", with one
// leading and one trailing quote removed and escapes kept.
std::string CutEnvelopeValue(std::string_view envelope);

}  // namespace velmora::formats

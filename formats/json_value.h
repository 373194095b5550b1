// TJSONValue: one value as it travels between the server and its clients. The value is
// kept in a single stored text (its wire text, encoded with `Encoding`) plus the tags that
// say what it is; it renders as a value envelope (jmEnvelope) or bare (jmPureJSON) and
// reads an envelope back. Owned by one parameter, handler or command; no locks.
#pragma once

#include <memory>
#include <optional>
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
  // WriteValue of a text. The stored form, quotes included, is allocated once at its exact
  // size and the text copied straight into it.
  void WriteText(std::string_view text);
  // The same for a text of `size` bytes that `write(char* at)` puts in place, so that a
  // text made on the way (base64, a conversion) is never held anywhere else.
  template <typename Write>
  void WriteText(size_t size, const Write& write);
  // WriteText of the base64 of a text (EncodeStrings), written straight into place.
  void WriteEncoded(std::string_view text);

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
  // SetValue of a text, read from the caller's bytes.
  void SetText(std::string_view text, bool encode);
  // SetValue of a text that needs no date conversion.
  void StoreText(std::string_view text, bool encode);
  // Whether a text is stored in double quotes, by the current tags.
  bool QuotesText() const;
  // Ends WriteText: `formed` is the stored form, quotes included when `quoted`.
  void StoreFormed(std::string formed, bool quoted);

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
// leading and one trailing quote removed and escapes kept. A view of `envelope`.
std::string_view CutEnvelopeValue(std::string_view envelope);

// The envelope as its readers see it: without CR LF pairs. A view of `envelope` when it
// holds none, as most do, else of `storage`.
std::string_view EnvelopeWithoutBreaks(std::string_view envelope, std::string& storage);

// The tags of a value envelope, read by position: the values of its first four pairs and
// the key of the fifth (empty where the envelope is shorter).
struct EnvelopeTags {
  std::string objectType, direction, encoded, valueType, name;
};
// nullopt for an object without pairs; JsonParseError when `envelope` is not an object.
// The parsed document, a copy of the envelope, is gone when this returns.
std::optional<EnvelopeTags> ReadEnvelopeTags(std::string_view envelope);

template <typename Write>
void TJSONValue::WriteText(size_t size, const Write& write) {
  const bool quoted = size > 0 && QuotesText();
  std::string formed(size + (quoted ? 2 : 0), '"');
  if (size > 0) write(formed.data() + (quoted ? 1 : 0));
  StoreFormed(std::move(formed), quoted);
}

}  // namespace velmora::formats

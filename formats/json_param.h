// TJSONParam: one named parameter of a request or reply. It owns the TJSONValue that holds
// its value and copies its tags (name, direction, type, Encoded, JSON mode) into that
// value whenever it writes or renders it. Typed setters retag the parameter (AsString
// makes it ovString, AsFloat ovFloat...); typed getters convert by the stored type.
// Owned by one TDWParams; used by one request thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "formats/cripto.h"
#include "formats/enums.h"
#include "formats/json_value.h"
#include "formats/param_index.h"
#include "platform/db/query_param.h"
#include "platform/memory_stream.h"
#include "platform/variant.h"

namespace velmora::formats {

class TJSONParam {
 public:
  explicit TJSONParam(TEncodeSelect encoding = TEncodeSelect::esUtf8);

  // Names. The setter stores upper case and makes it the value's tag. A parameter in a
  // list may be renamed: the list's look-up follows.
  const std::string& ParamName() const { return paramName_; }
  void SetParamName(std::string_view name);
  // Stores the name as it is (the forms read from JSON and query parameters do).
  void SetParamNameAsIs(std::string_view name);
  const std::string& Alias() const { return alias_; }
  void SetAlias(std::string alias);
  // The list that holds this parameter, if any, and its place there.
  const ParamLink& Link() const { return link_; }

  TObjectDirection ObjectDirection() const { return direction_; }
  void SetObjectDirection(TObjectDirection d);
  TObjectValue ObjectValue() const { return objectValue_; }
  void SetObjectValue(TObjectValue v);  // also Binary := stream type; the value follows
  TTypeObject TypeObject() const { return typeObject_; }
  bool Encoded() const { return encoded_; }
  void SetEncoded(bool e);
  TEncodeSelect Encoding() const { return encoding_; }
  void SetEncoding(TEncodeSelect e) { encoding_ = e; }
  TJsonMode JsonMode() const { return jsonMode_; }
  void SetJsonMode(TJsonMode m) { jsonMode_ = m; }
  bool Binary() const { return binary_; }
  const std::string& FloatDecimalFormat() const { return floatDecimalFormat_; }
  void SetFloatDecimalFormat(std::string f) { floatDecimalFormat_ = std::move(f); }
  const std::string& ParamFileName() const { return fileName_; }
  void SetParamFileName(std::string v) { fileName_ = std::move(v); }
  const std::string& ParamContentType() const { return contentType_; }
  void SetParamContentType(std::string v) { contentType_ = std::move(v); }
  const Variant& DefaultValue() const { return defaultValue_; }
  void SetDefaultValue(Variant v) { defaultValue_ = std::move(v); }
  const TCripto& CriptOptions() const { return cripto_; }
  void SetCriptOptions(TCripto c) { cripto_ = std::move(c); }

  bool IsNull() const { return value_.IsNull(); }
  bool IsEmpty() const { return value_.IsNull(); }

  // The text setter: with `encode` (and not a stream type) the text travels as base64.
  void SetValue(std::string_view text, bool encode = true);
  void WriteValue(const Variant& value);

  // Typed setters: each retags the parameter as its table says; null changes nothing.
  void SetAsString(std::string_view v);
  void SetAsMemo(std::string_view v);
  void SetAsObject(std::string_view v);
  // SetAsString of the UTF-8 form of Windows-1252 bytes (the wire's 8-bit text). The bytes
  // are converted a piece at a time as they are stored, so that form is never held whole.
  void SetAsStringFromWin1252(std::string_view bytes);
  void SetAsInteger(int32_t v);
  void SetAsSmallInt(int32_t v);
  void SetAsShortInt(int32_t v);
  void SetAsWord(uint16_t v);
  void SetAsLongWord(uint32_t v);
  void SetAsLargeInt(int64_t v);
  void SetAsBoolean(bool v);
  void SetAsFloat(double v);
  void SetAsSingle(float v);
  void SetAsCurrency(double v);
  void SetAsBCD(double v);
  void SetAsFMTBCD(double v);
  void SetAsDateTime(double days);
  void SetAsDate(double days);
  void SetAsTime(double days);

  // Typed getters: convert the value read by its stored type. ConversionError when the
  // text is not the number or date asked for.
  std::string AsString() const;
  std::string AsMemo() const { return AsString(); }
  std::string AsObject() const { return AsString(); }
  int32_t AsInteger() const;
  int32_t AsSmallInt() const { return AsInteger(); }
  int32_t AsShortInt() const { return AsInteger(); }
  uint16_t AsWord() const;
  uint32_t AsLongWord() const;
  int64_t AsLargeInt() const;
  bool AsBoolean() const;
  double AsFloat() const;
  float AsSingle() const;
  double AsCurrency() const;  // four decimals
  double AsBCD() const;
  double AsFMTBCD() const;
  double AsDateTime() const;  // a day count
  std::string AsByteString() const;

  // The variant getter and setter (the setter uses the current type as target).
  Variant Value() const;
  void SetVariantValue(const Variant& v);
  // A variant of the requested type, as the typed getters see it.
  Variant GetValue(TObjectValue requested) const;

  void LoadFromStream(MemoryStream& stream, bool encode = true);
  // Appends the decoded bytes to `stream` and sets its position to 0.
  void SaveToStream(MemoryStream& stream) const;
  std::unique_ptr<MemoryStream> SaveToStream() const;

  std::string ToJSON();
  void FromJSON(std::string_view envelope);
  void CopyFrom(const TJSONParam& other);
  void LoadFromParam(const db::QueryParam& param);
  void Clear();

  // The value as held (for the list and the binary writer).
  const TJSONValue& JSONValue() const { return value_; }

 private:
  friend class ParamIndex;

  void Rename(std::string name);
  void SetDataValue(const Variant& v, TObjectValue target);
  // SetValue; `win1252`: the text is Windows-1252 bytes, stored as their UTF-8 form.
  void StoreText(std::string_view text, bool encode, bool win1252);
  void SyncTags();

  ParamLink link_;
  std::string paramName_;
  std::string alias_;
  TObjectDirection direction_ = TObjectDirection::odINOUT;
  TObjectValue objectValue_ = TObjectValue::ovString;
  TTypeObject typeObject_ = TTypeObject::toParam;
  bool encoded_ = true;
  TEncodeSelect encoding_;
  TJsonMode jsonMode_ = TJsonMode::jmEnvelope;
  bool binary_ = false;
  std::string floatDecimalFormat_;
  std::string fileName_;
  std::string contentType_;
  Variant defaultValue_;
  TCripto cripto_;
  TJSONValue value_;
};

}  // namespace velmora::formats

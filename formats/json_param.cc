/*
 * Holds one named parameter's value and converts it between C++ types, variants, streams, JSON
 * envelopes and query parameters. Typed setters go through SetDataValue or straight to SetValue,
 * and both end in StoreText, which copies the parameter's tags into value_ and then writes plain
 * text or base64. Typed getters go the other way: GetValue reads value_, ToNumber parses where the
 * types differ, and Narrow checks the integer range. The type has to be set before the text,
 * because StoreText asks the type whether to encode. A parameter that sits in a list also reports
 * name and alias changes to the list's index.
 */
#include "formats/json_param.h"

#include <cmath>
#include <optional>
#include <utility>

#include "formats/base64.h"
#include "formats/date_number.h"
#include "formats/decimal_marker.h"
#include "formats/enum_names.h"
#include "formats/escaping.h"
#include "formats/json_reader.h"
#include "platform/text/code_page.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

using enum TObjectValue;
using text::EqualsIgnoreCase;

// Binary values enter only through LoadFromStream; typed setters leave these alone.
bool IgnoredBySetters(TObjectValue t) {
  return IsBinaryType(t) || t == ovParadoxOle || t == ovDBaseOle || t == ovTypedBinary ||
         t == ovByte;
}

bool IsUnassignedType(TObjectValue t) { return IsStructureType(t) || t == ovObject; }

// What a getter hands back when there is no value: empty text, zero for numbers and dates, an
// unassigned variant for structures and objects, and a null variant for the types left over.
Variant NullValueOf(TObjectValue t) {
  if (IsTextType(t)) return std::string();
  if (IsIntegerType(t) || IsFloatType(t) || IsDateType(t)) return Variant(0);
  if (IsUnassignedType(t)) return Variant();
  return Variant::Null();
}

// Spaces and the word null in any case count as no value, so " NULL " read as an integer gives 0
// rather than a ConversionError.
bool Blank(std::string_view t) {
  t = text::TrimView(t);
  return t.empty() || EqualsIgnoreCase(t, "null");
}

// Converts S to a number of the requested type; `strict` raises on failure, otherwise
// a null variant reports it.
Variant ToNumber(const Variant& s, TObjectValue requested, bool strict) {
  try {
    std::string t = s.ToString();
    // A boolean cannot fail to convert: "1" and "true" in any case are true, and every other text
    // is false. This test comes before the trim, so " 1 " is false.
    if (requested == ovBoolean) return Variant(t == "1" || EqualsIgnoreCase(t, "true"));
    t = text::Trim(t);
    if (Blank(t)) return NullValueOf(requested);
    if (IsFloatType(requested)) {
      // Text is parsed in the wire form, where 12.5 is written 12D5; a variant that already holds
      // a number skips the parsing.
      return s.IsText() ? Variant(WireToFloat(t)) : Variant(s.ToDouble());
    }
    // Integers are read from the text of S whatever S holds, so that a float or a date
    // is a conversion error rather than a rounded number.
    if (requested == ovLargeint || requested == ovLongWord) return Variant(text::StrToInt64(t));
    return Variant(text::StrToInt32(t));
  } catch (const ConversionError&) {
    // GetValue asks for the exception; Value() asks for a null variant instead.
    if (strict) throw;
    return Variant::Null();
  }
}

// The integer getters' narrowing: a value outside the result type is a conversion error.
template <typename T>
T Narrow(const Variant& v) {
  int64_t n = v.ToInt64();
  if (!std::in_range<T>(n)) {
    throw ConversionError("'" + v.ToString() + "' is not a valid integer value");
  }
  return static_cast<T>(n);
}

std::string ValueBytes(const TJSONValue& value) {
  MemoryStream stream;
  value.SaveToStream(stream, value.Binary());
  return stream.TakeBytes();
}

// Scales, rounds to a whole number and scales back: 1.23456 becomes 12345.6, then 12346, then
// 1.2346.
double RoundCurrency(double v) { return std::nearbyint(v * 10000.0) / 10000.0; }

}  // namespace

TJSONParam::TJSONParam(TEncodeSelect encoding) : encoding_(encoding) {
  value_.SetEncoding(encoding);
}

// The index gets the old name as an argument because paramName_ already holds the new one when it
// is told. The value's tag changes in the same step, so an envelope rendered next carries the new
// name.
void TJSONParam::Rename(std::string name) {
  std::string old = std::exchange(paramName_, std::move(name));
  value_.SetTagname(paramName_);
  if (ParamIndex* index = link_.Index()) index->NameChanged(*this, old);
}

void TJSONParam::SetParamName(std::string_view name) { Rename(text::UpperAscii(name)); }
void TJSONParam::SetParamNameAsIs(std::string_view name) { Rename(std::string(name)); }

void TJSONParam::SetAlias(std::string alias) {
  std::string old = std::exchange(alias_, std::move(alias));
  if (ParamIndex* index = link_.Index()) index->AliasChanged(*this, old);
}

void TJSONParam::SetObjectDirection(TObjectDirection d) {
  direction_ = d;
  value_.SetDirection(d);
}

void TJSONParam::SetObjectValue(TObjectValue v) {
  objectValue_ = v;
  binary_ = IsStreamType(v);
  // The value converts by this type when read, so it follows at once.
  value_.SetObjectValue(v);
}

void TJSONParam::SetEncoded(bool e) {
  encoded_ = e;
  value_.SetEncoded(e);
}

// Some setters, such as SetJsonMode and SetFloatDecimalFormat, change the parameter's field alone,
// and several methods here assign encoded_ directly. This has to run before value_ is written or
// rendered, or the value would work with the earlier settings.
void TJSONParam::SyncTags() {
  value_.SetEncoding(encoding_);
  value_.SetTagname(paramName_);
  value_.SetTypeObject(typeObject_);
  value_.SetDirection(direction_);
  value_.SetObjectValue(objectValue_);
  value_.SetEncoded(encoded_);
  value_.SetJsonMode(jsonMode_);
  value_.SetFloatDecimalFormat(floatDecimalFormat_);
}

void TJSONParam::WriteValue(const Variant& value) {
  SyncTags();
  value_.WriteValue(value);
}

void TJSONParam::SetValue(std::string_view text, bool encode) { StoreText(text, encode, false); }

void TJSONParam::StoreText(std::string_view text, bool encode, bool win1252) {
  encoded_ = encode;
  // Derived again from the current type on each write, because FromJSON sets the flag by a
  // different test.
  binary_ = IsStreamType(objectValue_);
  SyncTags();
  // Text for a stream type is stored as given even when encoding is asked for.
  const bool raw = !encode || binary_;
  // "null" and every text without a byte above 127 read the same in both code pages.
  if (value_.IsNull() && text == "null") {
    // The word null keeps a null value null. Over an existing value it is not caught here and goes
    // through the branches below like other text.
    value_.WriteValue(Variant::Null());
  } else if (win1252 && !text::IsAscii(text)) {
    // The size is worked out first because WriteText takes the length before its callback fills
    // the bytes. UTF-8 can be longer than the input: 0xE7 takes two bytes and 0x80, the euro sign,
    // takes three.
    size_t size = text::Win1252ToUtf8Size(text);
    if (raw) {
      value_.WriteText(size, [text](char* at) { text::Win1252ToUtf8(text, at); });
    } else {
      // The base64 length comes from the UTF-8 size, not the input size: the five bytes of
      // "Pre\xE7o" become six in UTF-8 and so eight base64 characters.
      value_.WriteText(Base64Size(size), [text](char* at) { EncodeWin1252Strings(text, at); });
    }
  } else if (raw) {
    value_.WriteText(text);
  } else {
    value_.WriteEncoded(text);
  }
  value_.SetBinary(binary_);
}

// An empty variant or a binary target returns before anything changes, so type, flag and value all
// stay. Otherwise the branches reduce the target to a few stored types: a Single ends as ovFloat,
// a Date as ovDateTime and a memo as ovString.
void TJSONParam::SetDataValue(const Variant& v, TObjectValue target) {
  if (v.IsEmpty() || IgnoredBySetters(target)) return;
  SetObjectValue(target);
  if (target == ovUnknown || target == ovVariant) {
    SetObjectValue(ovString);
    encoded_ = true;
    SetValue(v.ToString(), encoded_);
  } else if (IsTextType(target) || target == ovObject) {
    if (target != ovObject) SetObjectValue(ovString);
    // Text keeps the caller's Encoded flag, while the number, boolean and date branches below turn
    // it off because their text travels plain.
    SetValue(v.ToString(), encoded_);
  } else if (target == ovBoolean) {
    encoded_ = false;
    SetValue(v.ToBool() ? "true" : "false", false);
  } else if (IsIntegerType(target)) {
    encoded_ = false;
    SetValue(std::to_string(v.ToInt64()), false);
  } else if (IsFloatType(target)) {
    SetObjectValue(ovFloat);
    encoded_ = false;
    // Written with D as the decimal mark in envelope mode, so 12.5 is stored as 12D5 whatever the
    // local separator is.
    SetValue(FloatToWire(v.ToDouble(), jsonMode_, floatDecimalFormat_), false);
  } else if (IsDateType(target)) {
    SetObjectValue(ovDateTime);
    encoded_ = false;
    // A date is stored as a whole number of milliseconds counted from day zero of the day count:
    // 44778 days times 86,400,000 gives 3868819200000.
    SetValue(std::to_string(DateTimeToUnix(v.ToDateTime())), false);
  }
  // Cursors, nested datasets, interfaces, GUIDs...: the type changes, nothing is stored.
}

// The text setters store straight from the caller's bytes; as variants they would be
// copied three times over on the way.
void TJSONParam::SetAsString(std::string_view v) {
  SetObjectValue(ovString);
  SetValue(v, encoded_);
}
void TJSONParam::SetAsMemo(std::string_view v) { SetAsString(v); }
void TJSONParam::SetAsObject(std::string_view v) {
  SetObjectValue(ovObject);
  SetValue(v, encoded_);
}
void TJSONParam::SetAsStringFromWin1252(std::string_view bytes) {
  SetObjectValue(ovString);
  StoreText(bytes, encoded_, true);
}
void TJSONParam::SetAsInteger(int32_t v) { SetDataValue(Variant(v), ovInteger); }
void TJSONParam::SetAsSmallInt(int32_t v) { SetDataValue(Variant(v), ovSmallint); }
void TJSONParam::SetAsShortInt(int32_t v) { SetDataValue(Variant(v), ovShortint); }
void TJSONParam::SetAsWord(uint16_t v) { SetDataValue(Variant(int{v}), ovWord); }
// Widened to 64 bits so that 3000000000 stays positive.
void TJSONParam::SetAsLongWord(uint32_t v) { SetDataValue(Variant(int64_t{v}), ovLongWord); }
void TJSONParam::SetAsLargeInt(int64_t v) { SetDataValue(Variant(v), ovLargeint); }
void TJSONParam::SetAsBoolean(bool v) { SetDataValue(Variant(v), ovBoolean); }
void TJSONParam::SetAsFloat(double v) { SetDataValue(Variant(v), ovFloat); }
void TJSONParam::SetAsSingle(float v) { SetDataValue(Variant(double{v}), ovSingle); }
// The currency variant cuts the number to four decimals before it is stored: 1.23456 is written as
// 1D2346. SetAsFMTBCD passes the full double and leaves the rounding to its getter.
void TJSONParam::SetAsCurrency(double v) { SetDataValue(Variant::Currency(v), ovCurrency); }
void TJSONParam::SetAsBCD(double v) { SetDataValue(Variant::Currency(v), ovBCD); }
void TJSONParam::SetAsFMTBCD(double v) { SetDataValue(Variant(v), ovFMTBcd); }
void TJSONParam::SetAsDateTime(double d) { SetDataValue(Variant::DateTime(d), ovDateTime); }
void TJSONParam::SetAsDate(double d) { SetDataValue(Variant::DateTime(d), ovDate); }
void TJSONParam::SetAsTime(double d) { SetDataValue(Variant::DateTime(d), ovTime); }
void TJSONParam::SetVariantValue(const Variant& v) { SetDataValue(v, objectValue_); }

// The order of the tests matters. Binary types are read as bytes before the text is looked at, and
// a request for the stored type returns the value without parsing it, so a failed conversion can
// arise only when the two types differ.
Variant TJSONParam::GetValue(TObjectValue requested) const {
  if (IsUnassignedType(requested)) return Variant();
  if (IgnoredBySetters(requested)) {
    std::string bytes = ValueBytes(value_);
    return bytes.empty() ? Variant::Null() : Variant::Bytes(std::move(bytes));
  }
  Variant s = value_.Value();
  if (requested == ovUnknown || requested == ovVariant) return s;
  if (IsTextType(requested)) return s.IsNull() ? NullValueOf(requested) : s;
  if (requested == objectValue_) return s.IsNull() ? NullValueOf(requested) : s;
  if (value_.IsNull()) return NullValueOf(requested);
  // A date is not parsed here; the variant goes back as it is and AsDateTime converts it. Blank
  // text gives zero.
  if (IsDateType(requested)) return Blank(s.ToString()) ? NullValueOf(requested) : s;
  if (IsIntegerType(requested) || IsFloatType(requested)) return ToNumber(s, requested, true);
  return s;
}

std::string TJSONParam::AsString() const { return GetValue(ovString).ToString(); }
int32_t TJSONParam::AsInteger() const { return Narrow<int32_t>(GetValue(ovInteger)); }
uint16_t TJSONParam::AsWord() const { return Narrow<uint16_t>(GetValue(ovWord)); }
uint32_t TJSONParam::AsLongWord() const { return Narrow<uint32_t>(GetValue(ovLongWord)); }
int64_t TJSONParam::AsLargeInt() const { return GetValue(ovLargeint).ToInt64(); }
bool TJSONParam::AsBoolean() const { return GetValue(ovBoolean).ToBool(); }
double TJSONParam::AsFloat() const { return GetValue(ovFloat).ToDouble(); }
float TJSONParam::AsSingle() const { return static_cast<float>(GetValue(ovSingle).ToDouble()); }
// Rounds on reading and leaves the stored number alone, so AsFloat still returns all its decimals.
double TJSONParam::AsCurrency() const { return RoundCurrency(GetValue(ovCurrency).ToDouble()); }
double TJSONParam::AsBCD() const { return RoundCurrency(GetValue(ovBCD).ToDouble()); }
double TJSONParam::AsFMTBCD() const { return RoundCurrency(GetValue(ovFMTBcd).ToDouble()); }
double TJSONParam::AsDateTime() const { return GetValue(ovDateTime).ToDateTime(); }
std::string TJSONParam::AsByteString() const { return Base64Decode(AsString()); }

// Reads by the parameter's own type, with its own rules for null: numbers give 0 as in GetValue,
// but a date stays null where GetValue would give 0.
Variant TJSONParam::Value() const {
  TObjectValue t = objectValue_;
  bool isNull = value_.IsNull();
  if (t == ovUnknown || t == ovVariant || t == ovObject) return value_.Value();
  if (IsTextType(t) || t == ovGuid) return isNull ? Variant(std::string()) : value_.Value();
  if (IsIntegerType(t) || IsFloatType(t)) {
    if (isNull) return Variant(0);
    if (value_.ObjectValue() == t) return value_.Value();
    return ToNumber(value_.Value(), t, false);
  }
  if (IsDateType(t)) {
    if (isNull) return Variant::Null();
    if (value_.ObjectValue() == t) return value_.Value();
    Variant s = value_.Value();
    if (!s.IsText()) return Variant::DateTime(s.ToDateTime());
    return Variant::DateTime(UnixToDateTime(text::StrToInt64(s.ToString())));
  }
  if (IgnoredBySetters(t)) return GetValue(t);
  return Variant();
}

void TJSONParam::LoadFromStream(MemoryStream& stream, bool) {
  std::string b64 = Encodeb64Stream(stream);
  SetObjectValue(ovBlob);
  encoded_ = true;
  // The text is base64 already. StoreText leaves the text of a stream type alone, which is why the
  // type is set first.
  SetValue(b64, true);
  value_.SetBinary(true);
}

void TJSONParam::SaveToStream(MemoryStream& stream) const {
  // Starts at the end so that bytes already in the stream are kept.
  stream.SetPosition(stream.Size());
  stream.Write(Base64Decode(AsString()));
  stream.SetPosition(0);
}

std::unique_ptr<MemoryStream> TJSONParam::SaveToStream() const {
  auto stream = std::make_unique<MemoryStream>();
  SaveToStream(*stream);
  return stream;
}

std::string TJSONParam::ToJSON() {
  SyncTags();
  std::string bare = value_.ToJSON();
  if (jsonMode_ != TJsonMode::jmPureJSON) return bare;
  // In pure mode a value that is JSON itself, such as [1,2], is returned bare; other text is
  // wrapped in an object under the parameter's name.
  if (LooksLikeJson(bare)) return bare;
  return "{\"" + paramName_ + "\" : \"" + bare + "\"}";
}

void TJSONParam::FromJSON(std::string_view envelope) {
  // Declared outside the call because the returned view may point into it; it has to live until
  // the value has been stored.
  std::string storage;
  const std::string_view text = EnvelopeWithoutBreaks(envelope, storage);
  std::optional<EnvelopeTags> tags = ReadEnvelopeTags(text);
  // An envelope without readable tags leaves the parameter as it was.
  if (!tags) return;
  typeObject_ = GetObjectName(tags->objectType);
  direction_ = GetDirectionName(tags->direction);
  encoded_ = GetBooleanFromString(tags->encoded);
  SetObjectValue(GetValueType(tags->valueType));
  SetParamNameAsIs(text::LowerAscii(tags->name));
  // Type object, direction and Encoded were assigned to the fields directly, so they are passed on
  // before the value is written.
  SyncTags();
  std::string_view value = CutEnvelopeValue(text);
  if (objectValue_ == ovGuid) {
    // A GUID is decoded on arrival; other values are stored as they came and left to the Encoded
    // flag.
    value_.WriteText(DecodeStrings(value));
  } else {
    value_.WriteText(value);
  }
  binary_ = IsBinaryType(objectValue_);
}

void TJSONParam::CopyFrom(const TJSONParam& other) {
  // Saved before the assignment overwrites them, because the index needs the old keys.
  std::string oldName = paramName_;
  std::string oldAlias = alias_;
  *this = other;  // keeps this parameter's place in its list
  if (ParamIndex* index = link_.Index()) {
    index->NameChanged(*this, oldName);
    index->AliasChanged(*this, oldAlias);
  }
}

void TJSONParam::LoadFromParam(const db::QueryParam& p) {
  using db::FieldType;
  if (p.IsNull()) {
    // StoreText keeps the word null as null only over a null value, so null is written first.
    WriteValue(Variant::Null());
    SetValue("null", true);
  } else {
    switch (p.DataType) {
      case FieldType::ftString:
      case FieldType::ftFixedChar:
      case FieldType::ftWideString:
      case FieldType::ftGuid:
        SetValue(p.AsString(), true);
        break;
      case FieldType::ftMemo:
      case FieldType::ftFmtMemo:
      case FieldType::ftWideMemo:
        SetValue(p.AsString(), false);
        break;
      case FieldType::ftSmallint:
      case FieldType::ftInteger:
      case FieldType::ftFloat:
      case FieldType::ftCurrency:
      case FieldType::ftBCD:
      case FieldType::ftAutoInc:
      case FieldType::ftLargeint:
      case FieldType::ftFMTBcd:
      case FieldType::ftLongWord:
      case FieldType::ftShortint:
      case FieldType::ftExtended:
      case FieldType::ftSingle:
        SetValue(BuildStringFloat(p.AsString(), jsonMode_, floatDecimalFormat_), false);
        break;
      case FieldType::ftBytes:
      case FieldType::ftVarBytes:
      case FieldType::ftBlob:
      case FieldType::ftGraphic:
      case FieldType::ftOraBlob:
      case FieldType::ftOraClob: {
        MemoryStream bytes(p.AsBytes());
        LoadFromStream(bytes);
        encoded_ = false;
        break;
      }
      case FieldType::ftDate:
      case FieldType::ftTime:
      case FieldType::ftDateTime:
      case FieldType::ftTimeStamp:
        SetValue(std::to_string(DateTimeToUnix(p.Value.ToDateTime())), false);
        break;
      case FieldType::ftBoolean:
        SetValue(p.Value.ToBool() ? "true" : "false", false);
        break;
      default:
        break;
    }
  }
  // Set after the value because LoadFromStream tags the parameter ovBlob; here it gets the type
  // that matches the query's field.
  SetObjectValue(FieldTypeToObjectValue(p.DataType));
  SetParamNameAsIs(p.Name);
  TObjectValue t = objectValue_;
  // Decided by the final type, replacing what the branches above left: a blob comes out of its
  // branch with false and ends with true.
  encoded_ = t == ovString || t == ovBlob || t == ovGraphic || t == ovWideString ||
             t == ovOraBlob || t == ovOraClob || t == ovGuid || t == ovStream;
}

// Writes empty text, not null: a string parameter then holds "" and is not null, while an integer
// one becomes null.
void TJSONParam::Clear() { WriteValue(std::string()); }

}  // namespace velmora::formats

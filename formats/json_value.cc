/*
 * Holds one typed value as stored bytes and converts it between variants, plain text and the JSON
 * envelope. Setting goes through SetValue or SetText, which turn classic dates into date numbers
 * and then store the text, as base64 if asked. Reading undoes those steps in reverse in ReadText,
 * on which Value and AsString build. ToJSON wraps the stored text in an envelope and LoadFromJSON
 * takes one apart by position, so the order of the envelope's members is a contract between the
 * two. The object type and the encoded flag steer both directions and must be set before text is
 * stored.
 */
#include "formats/json_value.h"

#include "formats/base64.h"
#include "formats/date_number.h"
#include "formats/decimal_marker.h"
#include "formats/enum_names.h"
#include "formats/escaping.h"
#include "formats/json_reader.h"
#include "formats/text_encoding.h"
#include "platform/text/date_time.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

using enum TObjectValue;
using text::EqualsIgnoreCase;
using text::TrimView;

// Types whose empty or "null" text still makes a not-null (empty) value.
bool KeepsEmptyText(TObjectValue t) {
  // StoreFormed asks this. The list is narrower than RendersEmptyAsEmpty: an empty ovBlob becomes
  // null, an empty ovString does not.
  return t == ovString || t == ovMemo || t == ovFmtMemo || t == ovFixedChar || t == ovWideString ||
         t == ovGuid || t == ovFixedWideChar || t == ovWideMemo;
}

// Types whose text is stored in double quotes.
bool StoredQuoted(TObjectValue t) {
  // ovObject counts only while encoded; QuotesText rules out the other case first.
  return t == ovString || t == ovMemo || t == ovFmtMemo || t == ovDataSet || t == ovGuid ||
         t == ovWideMemo || t == ovObject;
}

// The date types that SetValue converts to date numbers and rendering quotes.
bool IsClassicDateType(TObjectValue t) {
  return t == ovDate || t == ovTime || t == ovDateTime || t == ovTimeStamp;
}

// Types that render in the quoted envelope form.
bool RendersQuoted(TObjectValue t) {
  return t == ovString || t == ovMemo || t == ovFmtMemo || t == ovFixedChar || t == ovWideString ||
         t == ovGuid || t == ovWideMemo || IsClassicDateType(t);
}

// Types whose empty, not-null value renders as the empty text rather than null.
bool RendersEmptyAsEmpty(TObjectValue t) {
  // Decides what ToJSON passes on when nothing is stored and the value is not null.
  return t == ovString || t == ovBlob || t == ovMemo || t == ovGraphic || t == ovFmtMemo ||
         t == ovFixedChar || t == ovWideString || t == ovOraBlob || t == ovOraClob || t == ovGuid ||
         t == ovFixedWideChar || t == ovWideMemo || t == ovStream;
}

bool IsNullWord(std::string_view t) { return EqualsIgnoreCase(t, "null"); }

// A lone quote character passes too, being both first and last, so callers must check the length
// before cutting two characters.
bool BeginsAndEndsWithQuote(std::string_view t) {
  return !t.empty() && t.front() == '"' && t.back() == '"';
}

// A text that is a whole number is taken as a date number already.
bool IsDateNumberText(std::string_view t, int64_t& n) {
  t = TrimView(t);
  // The filter looks at characters only: 2024-01-02 passes it as well, and the conversion below
  // has the final word.
  if (t.empty() || t.find_first_not_of("+-0123456789") != std::string_view::npos) return false;
  return text::TryStrToInt64(t, n);
}

// What SetValue stores for a value of a date type: a date number, or null.
// REQUIRES: a text that is empty, "null", a float, a date or a date number.
Variant DateNumberOf(const Variant& value) {
  if (value.IsText()) {
    const std::string t = value.ToString();
    int64_t dateNumber;
    // An empty text, or the word null that an envelope of a null date carries, is null.
    if (t.empty() || IsNullWord(TrimView(t))) return Variant::Null();
    // Must come before the date parse, since a bare number has no separator to tell it by. The
    // number is printed anew, so "+5" is stored as "5".
    if (IsDateNumberText(t, dateNumber)) return std::to_string(dateNumber);
    if (t.find_first_of(",.") != std::string::npos) {
      return std::to_string(DateTimeToUnix(text::StrToFloat(t)));
    }
    return std::to_string(DateTimeToUnix(text::StrToDateTime(t)));
  }
  // Null stays null instead of being converted to some date.
  if (value.IsEmpty()) return value;
  return std::to_string(DateTimeToUnix(value.ToDateTime()));
}

}  // namespace

// Cuts the value out by text search, without parsing or undoing escapes; the result is a view into
// the envelope. From ...\"ValueType\":\"T\", \"a\":\"b\"} the part after the marker is cut at its
// first colon, leaving \"b\"}, and then loses quote, brace and quote to give b. This works only
// while ValueType stands directly before the value's member and the marker has no blanks.
std::string_view CutEnvelopeValue(std::string_view envelope) {
  static constexpr std::string_view kMarker = "\"ValueType\":\"";
  size_t at = envelope.find(kMarker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = envelope.substr(at + kMarker.size());
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return {};
  rest = rest.substr(colon + 1);
  if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  if (rest == "}") return {};
  // The last brace is the envelope's own, so braces inside the value survive: {"x":1}} gives
  // {"x":1}.
  size_t brace = rest.rfind('}');
  if (brace != std::string_view::npos) rest = rest.substr(0, brace);
  if (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return rest;
}

// The result may point into storage, so storage must live as long as the result is used. Without a
// break nothing is copied.
std::string_view EnvelopeWithoutBreaks(std::string_view envelope, std::string& storage) {
  if (envelope.find("\r\n") == std::string_view::npos) return envelope;
  storage = text::ReplaceAll(envelope, "\r\n", "");
  return storage;
}

// Goes by position, not by name: the first four values and the key of the fifth pair, in the order
// FormatValue writes them. Missing ones come back empty, an object without pairs gives nullopt,
// and malformed text raises the reader's error.
std::optional<EnvelopeTags> ReadEnvelopeTags(std::string_view envelope) {
  TDWJSONObject reader(envelope);
  size_t count = reader.PairCount();
  if (count == 0) return std::nullopt;
  auto valueAt = [&](size_t i) { return i < count ? reader.ValueAt(i).AsText() : std::string(); };
  return EnvelopeTags{valueAt(0), valueAt(1), valueAt(2), valueAt(3),
                      count > 4 ? std::string(reader.Key(4)) : std::string()};
}

void TJSONValue::WriteValue(const Variant& value) {
  if (value.IsEmpty()) {
    stored_.clear();
    isNull_ = true;
    return;
  }
  WriteText(value.ToString());
}

void TJSONValue::WriteText(std::string_view text) {
  // The length is given first and the callback then fills the place it is handed; WriteEncoded
  // works the same way.
  WriteText(text.size(), [text](char* at) { text.copy(at, text.size()); });
}

bool TJSONValue::QuotesText() const {
  // An object stored unencoded is JSON itself, and quotes would turn it into a string.
  if (objectValue_ == ovObject && !encoded_) return false;
  return StoredQuoted(objectValue_) || IsDateType(objectValue_) || IsFloatType(objectValue_);
}

// REQUIRES: when quoted, a text that has both its quotes, or the length below wraps around. A
// stored text keeps its quotes; ReadText takes them off.
void TJSONValue::StoreFormed(std::string formed, bool quoted) {
  std::string_view text = formed;
  if (quoted) text = text.substr(1, text.size() - 2);
  isNull_ = false;
  // With quotes removed, a quoted null counts as the word too. It leaves an ovString empty but an
  // ovInteger-like type null.
  if (text.empty() || text == "null") {
    stored_.clear();
    if (!KeepsEmptyText(objectValue_)) isNull_ = true;
    return;
  }
  // The view text points into formed, so the move has to be its last use.
  stored_ = EncodeText(std::move(formed), encoding_);
}

// Bypasses quoting, encoding and the null rules; the caller answers for the pair being consistent.
void TJSONValue::SetStoredBytes(std::string bytes, bool isNull) {
  stored_ = std::move(bytes);
  isNull_ = isNull;
}

void TJSONValue::SetValue(const Variant& value, bool encode) {
  // Only dates are converted; any other value is stored from the caller's variant.
  Variant dateNumber;
  if (IsClassicDateType(objectValue_)) dateNumber = DateNumberOf(value);
  const Variant& v = IsClassicDateType(objectValue_) ? dateNumber : value;
  if (v.IsEmpty()) {
    // StoreText is skipped on this path, so the flag is set here.
    encoded_ = encode;
    WriteValue(Variant::Null());
  } else {
    StoreText(v.ToString(), encode);
  }
}

// Only classic dates take the detour through a variant, because they need converting.
void TJSONValue::SetText(std::string_view text, bool encode) {
  if (IsClassicDateType(objectValue_)) {
    SetValue(std::string(text), encode);
  } else {
    StoreText(text, encode);
  }
}

void TJSONValue::StoreText(std::string_view text, bool encode) {
  // Both flags come before the write, since QuotesText depends on encoded_. Binary text is not
  // encoded here: LoadFromStream already supplies base64. ReadText repeats the same exception when
  // decoding.
  encoded_ = encode;
  binary_ = IsBinaryType(objectValue_);
  if (encode && !binary_) {
    WriteEncoded(text);
  } else {
    WriteText(text);
  }
}

void TJSONValue::WriteEncoded(std::string_view text) {
  WriteText(Base64Size(text.size()), [text](char* at) { Base64Encode(text, at); });
}

std::string TJSONValue::ReadText() const {
  if (isNull_ || stored_.empty()) return {};
  std::string t = DecodeText(stored_, encoding_);
  if (!t.empty()) {
    std::string_view v = t;
    if (!v.empty() && v.front() == '"') v.remove_prefix(1);
    if (!v.empty() && v.back() == '"') v.remove_suffix(1);
    // Blanks are trimmed before the base64 is undone, so an encoded text keeps its outer blanks
    // while an unencoded " a " comes back as a.
    t = std::string(TrimView(v));
  }
  if (encoded_ && !t.empty() && !(IsBinaryType(objectValue_) && binary_)) {
    t = DecodeStrings(t);
  }
  // A string may carry quotes of its own inside the encoded text; one such pair is removed as
  // well.
  if (objectValue_ == ovString && !t.empty() && t.front() == '"') {
    t.erase(0, 1);
    if (!t.empty() && t.back() == '"') t.pop_back();
  }
  return t;
}

std::string TJSONValue::AsString() const {
  if (isNull_) return {};
  std::string t = ReadText();
  if (IsFloatType(objectValue_)) {
    // Differs from null, which returned the empty text above.
    if (t.empty() || IsNullWord(t)) return "0";
    return BuildStringFloat(t, jsonMode_);
  }
  return t;
}

Variant TJSONValue::Value() const {
  if (isNull_) return Variant::Null();
  std::string t = ReadText();
  bool blank = t.empty() || IsNullWord(t);
  if (IsFloatType(objectValue_)) return blank ? Variant(0.0) : Variant(WireToFloat(t));
  if (IsDateType(objectValue_)) {
    if (blank) return Variant(0);
    // The search starts at 1 so that a leading minus is not taken for a date separator: -5 goes on
    // as a number, 2024-01-02 is returned as text.
    size_t dash = t.find('-', 1);
    if (t.find('/') != std::string::npos || dash != std::string::npos) return t;
    return Variant::DateTime(UnixToDateTime(text::StrToInt64(t)));
  }
  if (objectValue_ == ovBoolean) {
    if (blank) return t;
    return Variant(t == "1" || EqualsIgnoreCase(t, "true"));
  }
  if (IsIntegerType(objectValue_)) {
    if (blank) return t;
    // These types can exceed a signed 32-bit integer, as 4000000000 does.
    if (objectValue_ == ovLargeint || objectValue_ == ovLongWord) {
      return Variant(text::StrToInt64(t));
    }
    return Variant(text::StrToInt32(t));
  }
  return t;
}

std::string TJSONValue::FormatValue(std::string_view b) const {
  // R stays a view of B until a step has to change it.
  std::string_view r = b;
  std::string changed;
  if (!TrimView(r).empty() && BeginsAndEndsWithQuote(r)) {
    r = r.size() >= 2 ? r.substr(1, r.size() - 2) : std::string_view();
  }
  // Base64 needs no escaping, and text that already looks like JSON would be damaged by it.
  if (!encoded_ && !TrimView(r).empty() && !LooksLikeJson(r) && !IsStreamType(objectValue_)) {
    changed = StringToJsonString(r);
    r = changed;
  }
  std::string_view trimmedB = TrimView(b);
  bool quotedNullB = trimmedB == "\"null\"";
  if (isNull_) {
    r = "null";
  } else if (IsClassicDateType(objectValue_) && (TrimView(r).empty() || quotedNullB)) {
    r = "\"\"";
  }
  // The other modes get the bare value, without envelope or added quotes.
  if (jsonMode_ != TJsonMode::jmEnvelope) return std::string(r);

  // ValueType must stay fourth, right before the tag: ReadEnvelopeTags counts positions and
  // CutEnvelopeValue searches from there.
  std::string head = "{\"ObjectType\":\"" + GetObjectName(typeObject_) + "\", \"Direction\":\"" +
                     GetDirectionName(direction_) + "\", \"Encoded\":\"" +
                     (encoded_ ? "true" : "false") + "\", \"ValueType\":\"" +
                     GetValueType(objectValue_) + "\", \"" + tagName_ + "\":";
  auto finish = [&](std::string_view value, bool quoted) {
    if (isNull_ && (value.empty() || value == "\"\"")) value = "null";
    std::string out;
    // The 3 covers two quotes and the closing brace.
    out.reserve(head.size() + value.size() + 3);
    out += head;
    if (quoted) out += '"';
    out += value;
    out += quoted ? "\"}" : "}";
    if (out.find("\"TAGJSON\":}") != std::string::npos) return std::string();
    return out;
  };

  // A dataset's rows are stored without their brackets; LoadFromJSON strips them and they are put
  // back here.
  if (typeObject_ == TTypeObject::toDataset) {
    std::string out;
    out.reserve(head.size() + r.size() + 3);
    out += head;
    out += '[';
    out += r;
    out += "]}";
    return out;
  }
  if (objectValue_ == ovObject) return finish(r, encoded_);
  if (isNull_) return finish(r, false);
  if (RendersQuoted(objectValue_)) return finish(r, true);
  if (IsFloatType(objectValue_) && objectValue_ != ovSingle) {
    return finish(BuildStringFloat(r, jsonMode_, floatDecimalFormat_), true);
  }
  // Declared outside the branch because r may point into it until the final call.
  std::string wrapped;
  if (IsStreamType(objectValue_)) {
    if (r.empty()) {
      r = "\"\"";
    } else if (encoded_ ? !BeginsAndEndsWithQuote(r) : r.find('"') == std::string_view::npos) {
      wrapped = "\"" + std::string(r) + "\"";
      r = wrapped;
    }
  }
  return finish(quotedNullB ? trimmedB : r, false);
}

std::string TJSONValue::ToJSON() const {
  // UTF-8 bytes are rendered straight from storage, while other encodings go through a decoded
  // temporary that lives until FormatValue returns.
  if (GetEncodingID(encoding_) == ByteEncoding::kUtf8) {
    if (!stored_.empty()) return FormatValue(stored_);
  } else if (!stored_.empty()) {
    return FormatValue(DecodeText(stored_, encoding_));
  }
  if (isNull_) return FormatValue("null");
  return FormatValue(RendersEmptyAsEmpty(objectValue_) ? "" : "null");
}

void TJSONValue::LoadFromJSON(std::string_view envelope) {
  std::optional<EnvelopeTags> tags;
  {
    std::string storage;
    tags = ReadEnvelopeTags(EnvelopeWithoutBreaks(envelope, storage));
  }
  if (!tags) return;
  isNull_ = false;
  // Cut from the envelope as received, so line breaks inside the value survive although the tags
  // were read without them.
  std::string_view value = CutEnvelopeValue(envelope);
  typeObject_ = GetObjectName(tags->objectType);
  direction_ = GetDirectionName(tags->direction);
  objectValue_ = GetValueType(tags->valueType);
  tagName_ = text::LowerAscii(tags->name);
  if (typeObject_ == TTypeObject::toDataset) {
    if (!value.empty() && value.front() == '[') value.remove_prefix(1);
    if (!value.empty() && value.back() == ']') value.remove_suffix(1);
  }
  if (IsBinaryType(objectValue_)) {
    // Keeps the decoded bytes as they are, with no quotes or text encoding, unlike the SetText
    // path.
    stored_ = Base64Decode(value);
    return;
  }
  // Follows the flag this object already has, not the envelope's Encoded member. The text is
  // decoded first so that SetText sees the plain form, for instance to convert a date, and then
  // encodes it again.
  if (encoded_) {
    SetText(DecodeStrings(value), encoded_);
  } else {
    SetText(value, encoded_);
  }
}

void TJSONValue::LoadFromStream(MemoryStream* stream, bool encode) {
  objectValue_ = ovBlob;
  binary_ = true;
  // Without a stream the type still becomes ovBlob, but the stored bytes stay.
  if (stream) SetText(Encodeb64Stream(*stream), encode);
}

void TJSONValue::SaveToStream(MemoryStream& stream, bool binary) const {
  if (binary) {
    if (!isNull_) stream.Write(Base64Decode(Value().ToString()));
  } else {
    // Writes the stored form, including any quotes and base64.
    stream.Write(stored_);
  }
  // Rewinds, so the caller can read from the start.
  stream.SetPosition(0);
}

std::unique_ptr<MemoryStream> TJSONValue::ToStream() const {
  if (stored_.empty()) return nullptr;
  return std::make_unique<MemoryStream>(stored_);
}

void TJSONValue::Clear() {
  // The object type and tag name are kept, and encoded_ ends up true.
  isNull_ = true;
  SetValue(std::string(), true);
}

}  // namespace velmora::formats

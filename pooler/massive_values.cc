/*
 * Converts batch texts to database values, compares them with a row's current values and writes
 * column values back as texts. All three directions first reduce the field type to a small set of
 * kinds and then switch on it. The comparison converts the sent text by the same function that
 * makes values for the database, so both sides are judged as the column's type sees them.
 */
#include "pooler/massive_values.h"

#include <cmath>
#include <string>

#include "formats/base64.h"
#include "formats/date_number.h"
#include "formats/decimal_marker.h"
#include "formats/enum_names.h"
#include "platform/error.h"
#include "platform/text/date_time.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::pooler {
namespace {

using db::FieldType;

// Groups field types that share one conversion. Types that fit no group are kOther and travel as
// plain text.
enum class Kind { kBoolean, kInt32, kInt64, kFloat, kDate, kBinary, kText, kOther };

Kind KindOf(FieldType t) {
  if (t == FieldType::ftBoolean) return Kind::kBoolean;
  // Must come before the general integer test, which would send the large types to the 32-bit
  // conversion.
  if (t == FieldType::ftLargeint || t == FieldType::ftLongWord) return Kind::kInt64;
  if (db::IsIntegerField(t)) return Kind::kInt32;
  if (db::IsFloatField(t)) return Kind::kFloat;
  if (db::IsDateTimeField(t)) return Kind::kDate;
  if (db::IsBytesField(t)) return Kind::kBinary;
  if (db::IsTextField(t)) return Kind::kText;
  return Kind::kOther;
}

// Dates travel as date numbers; a client may also send one in the locale's date format.
double DateTimeOf(const std::string& text, FieldType type) {
  int64_t number = 0;
  // A text that is a whole number is taken as a date number first; only other texts are tried as a
  // written date.
  double days = text::TryStrToInt64(text::TrimView(text), number) ? formats::UnixToDateTime(number)
                                                                  : text::StrToDateTime(text);
  if (type == FieldType::ftDate) days = std::trunc(days);
  // For 45000.75 a date keeps 45000 and a time keeps 0.75. The absolute value serves days before
  // zero: -1.25 gives 0.25, not -0.25.
  if (type == FieldType::ftTime) days = std::fabs(days - std::trunc(days));
  return days;
}

// The value's bytes: a binary value is carried as base64.
std::string BytesOf(const TMassiveValue& value) {
  return value.Binary() ? formats::Base64Decode(value.Text()) : value.Text();
}

}  // namespace

Variant MassiveToVariant(const TMassiveValue& value, FieldType type, int size) {
  const std::string& t = value.Text();
  switch (KindOf(type)) {
    case Kind::kBoolean:
      return Variant(formats::StringToBoolean(t));
    case Kind::kInt32:
      return Variant(text::StrToInt32(t));
    case Kind::kInt64:
      return Variant(text::StrToInt64(t));
    case Kind::kFloat:
      return Variant(formats::WireToFloat(t));
    case Kind::kDate:
      return Variant::DateTime(DateTimeOf(t, type));
    case Kind::kBinary: {
      std::string bytes = BytesOf(value);
      // Empty content becomes null, so an empty binary value and a missing one are stored alike.
      return bytes.empty() ? Variant::Null() : Variant::Bytes(std::move(bytes));
    }
    case Kind::kText: {
      std::string s = BytesOf(value);
      // The cut comes after decoding, so size applies to the real text and not to its base64 form.
      // A size of 0 means no limit.
      if (size >= 1) s.resize(text::Utf8Prefix(s, static_cast<size_t>(size)));
      return Variant(std::move(s));
    }
    case Kind::kOther:
      break;
  }
  return Variant(t);
}

bool SameAsMassive(const Variant& column, const TMassiveValue& value, FieldType type) {
  const bool valueNull = value.IsNullOrNullWord();
  // Two nulls are equal and a null never equals a value. Past this line both sides hold something
  // to convert.
  if (column.IsEmpty() || valueNull) return column.IsEmpty() && valueNull;
  const Kind kind = KindOf(type);
  // Compares bytes directly, ahead of the conversion below, which would turn empty content into
  // null.
  if (kind == Kind::kBinary) return column.ToBytes() == BytesOf(value);
  Variant sent;
  try {
    // No size is passed, so a sent text is compared whole, even where it is longer than the
    // column.
    sent = MassiveToVariant(value, type);
  } catch (const ConversionError&) {
    return false;  // a value the column could not take is not what it holds
  }
  switch (kind) {
    case Kind::kBoolean:
      return column.ToBool() == sent.ToBool();
    case Kind::kInt32:
    case Kind::kInt64:
      // Compared as text, so the same number matches whether it is held in 32 or 64 bits.
      return column.ToString() == sent.ToString();
    case Kind::kFloat:
      return column.ToDouble() == sent.ToDouble();
    case Kind::kDate:
      // Both sides go through the date number, so they are compared at the precision in which
      // dates travel.
      return formats::DateTimeToUnix(column.ToDateTime()) ==
             formats::DateTimeToUnix(sent.ToDateTime());
    default:
      return column.ToString() == sent.ToString();
  }
}

std::string ReflectionText(const Variant& column, FieldType type) {
  switch (KindOf(type)) {
    case Kind::kFloat:
      return column.IsEmpty() ? "null" : formats::FloatToWire(column.ToDouble());
    case Kind::kDate:
      return column.IsEmpty() ? "null"
                              : std::to_string(formats::DateTimeToUnix(column.ToDateTime()));
    case Kind::kBinary: {
      std::string bytes = column.IsEmpty() ? std::string() : column.ToBytes();
      // Null and empty bytes both give "null", matching the way empty content is stored.
      return bytes.empty() ? "null" : formats::Base64Encode(bytes);
    }
    default:
      // Whole numbers and booleans come here too: an integer 7 is sent as "Nw==", the base64 of
      // its text.
      return formats::EncodeStrings(column.ToString());
  }
}

}  // namespace velmora::pooler

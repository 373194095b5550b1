/*
 * Turns one query parameter into a flat, self-terminating list of name/value strings and back.
 * Saving renders each property as text and sends it through WriteTaggedString; loading looks at
 * one byte per round to tell the end marker from a string tag, reads a pair with ReadTaggedString
 * and assigns it by name. ValueText and ParseValue are the two halves of the value conversion and
 * both branch on KindOf, so a change to one kind's text form has to be made in both. The only
 * state between calls is the stream position.
 */
#include "formats/property_persist.h"

#include <cstdio>
#include <vector>

#include "formats/base64.h"
#include "platform/error.h"
#include "platform/text/code_page.h"
#include "platform/text/date_time.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

using db::FieldType;

constexpr uint8_t kListStart = 0x01;
constexpr uint8_t kListEnd = 0x00;
constexpr uint8_t kShortString = 0x06;
constexpr uint8_t kLongString = 0x0C;
constexpr uint8_t kUtf8String = 0x14;
constexpr uint8_t kWideString = 0x12;

enum class Kind { kText, kInteger, kFloat, kBoolean, kDate, kBytes };

// The integer and float tests run first, so the switch sees only the types left over. A type not
// listed anywhere is carried as text.
Kind KindOf(FieldType t) {
  if (db::IsIntegerField(t)) return Kind::kInteger;
  if (db::IsFloatField(t)) return Kind::kFloat;
  switch (t) {
    case FieldType::ftBoolean:
      return Kind::kBoolean;
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp:
    case FieldType::ftOraTimeStamp:
    case FieldType::ftTimeStampOffset:
      return Kind::kDate;
    case FieldType::ftBytes:
    case FieldType::ftVarBytes:
    case FieldType::ftBlob:
    case FieldType::ftGraphic:
    case FieldType::ftOraBlob:
    case FieldType::ftOraClob:
    case FieldType::ftStream:
    case FieldType::ftTypedBinary:
      return Kind::kBytes;
    default:
      return Kind::kText;
  }
}

std::string ValueText(const db::QueryParam& p) {
  switch (KindOf(p.DataType)) {
    case Kind::kInteger:
      return std::to_string(p.Value.ToInt64());
    case Kind::kFloat:
      return text::FloatToStr(p.Value.ToDouble(), '.');
    case Kind::kBoolean:
      return p.Value.ToBool() ? "True" : "False";
    case Kind::kDate: {
      text::DateTimeParts d = text::DecodeDateTime(p.Value.ToDateTime());
      char buf[40];
      // Zero-padded fields give 23 characters for a four-digit year, as in 2024-03-05
      // 07:08:09.010, which fits the buffer.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year, d.month, d.day,
                    d.hour, d.minute, d.second, d.millisecond);
      return buf;
    }
    case Kind::kBytes:
      return Base64Encode(p.AsBytes());
    case Kind::kText:
      return p.AsString();
  }
  return {};
}

Variant ParseValue(FieldType type, const std::string& t) {
  switch (KindOf(type)) {
    case Kind::kInteger:
      return Variant(text::StrToInt64(t));
    case Kind::kFloat:
      return Variant(text::StrToFloat(t, '.'));
    case Kind::kBoolean:
      // Text other than "True", in whatever letter case, reads as false and raises no error.
      return Variant(text::EqualsIgnoreCase(t, "True"));
    case Kind::kDate: {
      text::DateTimeParts d;
      // Three converted fields are enough, so a date without a time of day is accepted. The last
      // field is a whole count of milliseconds: the three digits ".050" read as 50.
      if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d.%d", &d.year, &d.month, &d.day, &d.hour,
                      &d.minute, &d.second, &d.millisecond) < 3) {
        throw ConversionError("'" + t + "' is not a valid date and time");
      }
      return Variant::DateTime(text::EncodeDateTime(d));
    }
    case Kind::kBytes:
      return Variant::Bytes(Base64Decode(t));
    case Kind::kText:
      return Variant(t);
  }
  return Variant(t);
}

int ToInt(const std::string& t) { return text::StrToInt32(t); }

}  // namespace

void TPropertyPersist::WriteTaggedString(MemoryStream& s, std::string_view t) {
  if (!t.empty() && text::IsAscii(t)) {
    if (t.size() <= 255) {
      s.WritePod(kShortString);
      s.WritePod(static_cast<uint8_t>(t.size()));
    } else {
      s.WritePod(kLongString);
      s.WritePod(static_cast<uint32_t>(t.size()));
    }
    s.Write(t);
    return;
  }
  size_t chars = text::Utf16Length(t);
  // Takes UTF-8 only when it is strictly shorter than UTF-16. One "é" is 2 bytes either way and
  // goes out wide; "aé" is 3 bytes against 4 and goes out as UTF-8. Empty text ends up in the wide
  // form with a count of 0.
  if (!t.empty() && t.size() < 2 * chars) {
    s.WritePod(kUtf8String);
    s.WritePod(static_cast<uint32_t>(t.size()));
    s.Write(t);
    return;
  }
  std::u16string wide = text::Utf8ToUtf16(t);
  s.WritePod(kWideString);
  // The count is in 16-bit units, not bytes, which is why the reader doubles it.
  s.WritePod(static_cast<uint32_t>(wide.size()));
  for (char16_t c : wide) s.WritePod(static_cast<uint16_t>(c));
}

std::string TPropertyPersist::ReadTaggedString(MemoryStream& s) {
  uint8_t tag = s.ReadPod<uint8_t>();
  auto take = [&s](uint64_t n) {
    // The claimed length is held against what is left in the stream before a string of that size
    // is asked for.
    if (n > static_cast<uint64_t>(s.Size() - s.Position())) throw StreamError("Stream read error");
    return s.ReadString(static_cast<size_t>(n));
  };
  // Texts are kept as UTF-8: bytes that are no UTF-8 become U+FFFD when read, as a wide
  // string's lone surrogates do, so that what is read writes back to a stream that reads
  // the same.
  switch (tag) {
    case kShortString:
      return text::ToValidUtf8(take(s.ReadPod<uint8_t>()));
    case kLongString:
    case kUtf8String:
      return text::ToValidUtf8(take(s.ReadPod<uint32_t>()));
    case kWideString: {
      // Widened to 64 bits before doubling: a count of 0x80000000 would wrap to 0 in 32 bits and
      // pass the length check.
      std::string raw = take(uint64_t{s.ReadPod<uint32_t>()} * 2);
      std::u16string wide(raw.size() / 2, u'\0');
      for (size_t i = 0; i < wide.size(); ++i) {
        // Low byte first, so AC 20 becomes U+20AC. The casts to uint8_t stop bytes from 0x80 up
        // from being sign-extended where char is signed.
        wide[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                        (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
      }
      return text::Utf16ToUtf8(wide);
    }
    default:
      throw StreamError("Invalid property value");
  }
}

void TPropertyPersist::SaveToStream(const db::QueryParam& p, MemoryStream& s) {
  s.WritePod(kListStart);
  auto property = [&s](std::string_view name, std::string_view value) {
    WriteTaggedString(s, name);
    WriteTaggedString(s, value);
  };
  property("Name", p.Name);
  property("DataType", db::FieldTypeName(p.DataType));
  property("Size", std::to_string(p.Size));
  property("Precision", std::to_string(p.Precision));
  property("NumericScale", std::to_string(p.NumericScale));
  // Null is expressed by leaving the property out. An empty text still writes it, so the two stay
  // distinct on loading.
  if (!p.IsNull()) property("Value", ValueText(p));
  s.WritePod(kListEnd);
}

// Fields are assigned as their pairs arrive, so an exception part way leaves the earlier ones
// already changed. A property the list omits keeps its old value, except Value, which becomes
// null; a repeated one takes the last text.
void TPropertyPersist::LoadFromStream(db::QueryParam& p, MemoryStream& s) {
  uint8_t start = 0;
  if (s.Read(&start, 1) != 1 || start != kListStart) throw StreamError("Invalid stream format");
  bool hasValue = false;
  std::string valueText;
  for (;;) {
    uint8_t next;
    if (s.Read(&next, 1) != 1) throw StreamError("Stream read error");
    if (next == kListEnd) break;
    // The byte just read was the tag of the name, so it is given back for ReadTaggedString. This
    // works because no string tag equals the end marker.
    s.SetPosition(s.Position() - 1);
    std::string name = ReadTaggedString(s);
    std::string value = ReadTaggedString(s);
    if (text::EqualsIgnoreCase(name, "Name")) {
      p.Name = value;
    } else if (text::EqualsIgnoreCase(name, "DataType")) {
      if (!db::FieldTypeFromName(value.c_str(), p.DataType)) {
        throw Error("Invalid property value");
      }
    } else if (text::EqualsIgnoreCase(name, "Size")) {
      p.Size = ToInt(value);
    } else if (text::EqualsIgnoreCase(name, "Precision")) {
      p.Precision = ToInt(value);
    } else if (text::EqualsIgnoreCase(name, "NumericScale")) {
      p.NumericScale = ToInt(value);
    } else if (text::EqualsIgnoreCase(name, "Value")) {
      hasValue = true;
      valueText = std::move(value);
    } else {
      throw Error("Property " + name + " does not exist");
    }
  }
  // The value is read last, when the data type is known whatever the order.
  p.Value = hasValue ? ParseValue(p.DataType, valueText) : Variant::Null();
}

}  // namespace velmora::formats

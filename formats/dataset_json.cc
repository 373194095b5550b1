/*
 * Turns a dataset into JSON text held by a TJSONValue, or into a binary stream of typed values.
 * LoadFromDataset first sets up the value, then walks the rows once and appends every cell through
 * a Renderer, which picks the form by field type, JSON mode and options.
 * SaveToBinaryCompatibleStream writes a header, the field definitions and the rows, then goes back
 * to fill in the data size. Both move the dataset's cursor and leave it on the first row.
 */
#include "formats/dataset_json.h"

#include <charconv>
#include <cstdio>

#include "formats/base64.h"
#include "formats/date_number.h"
#include "formats/decimal_marker.h"
#include "formats/dw_params.h"
#include "formats/enum_names.h"
#include "formats/escaping.h"
#include "formats/text_encoding.h"
#include "platform/text/code_page.h"
#include "platform/text/date_time.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

using db::FieldDef;
using db::FieldType;
using enum db::FieldType;

using db::IsFloatField;
bool IsBinaryField(FieldType t) {
  return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftOraBlob ||
         t == ftOraClob;
}
bool IsStringField(FieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo || t == ftFmtMemo ||
         t == ftWideMemo;
}
// Memos are kept apart from other strings because the envelope encodes them even when encodedValue
// is off.
bool IsMemoField(FieldType t) { return t == ftMemo || t == ftFmtMemo || t == ftWideMemo; }
bool IsDateField(FieldType t) {
  return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp;
}

const char* YesNo(bool b) { return b ? "S" : "N"; }

std::string Descriptor(const FieldDef& f) {
  int size = f.Size, precision = 0;
  // For these types "Size" carries the precision and "Precision" the scale: a field of precision
  // 15 and scale 2 gives "Size":15, "Precision":2. This has to be tested before IsFloatField,
  // which would replace them with the fixed digit counts.
  if (f.DataType == ftBCD || f.DataType == ftFMTBcd) {
    size = f.Precision;
    precision = f.Scale;
  } else if (IsFloatField(f.DataType)) {
    size = f.DataType == ftSingle ? 7 : 15;
    precision = 0;
  }
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "\"Size\":%d, \"Precision\":%d", size, precision);
  return "{\"Field\":\"" + f.Name + "\", \"Type\":\"" + GetFieldType(f.DataType) +
         "\", \"Primary\":\"" + YesNo(f.InKey) + "\", \"Required\":\"" + YesNo(f.Required) +
         "\", " + numbers + ", \"ReadOnly\":\"" + YesNo(f.ReadOnly) + "\", \"Autogeneration\":\"" +
         YesNo(f.AutoInc) + "\"}";
}

// A date-time format split into its date and time parts.
std::string DatePart(const std::string& f) {
  if (f.find_first_of(": shH") == std::string::npos) return text::Trim(f);
  std::string out;
  // Dropping the hours, seconds, colons and spaces leaves the minutes behind: "dd/mm/yyyy
  // hh:mm:ss" becomes "dd/mm/yyyymm".
  for (char c : f) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l != 'h' && l != 's' && l != ':' && l != ' ') out += c;
  }
  std::string lastWord =
      f.substr(f.find_last_of(' ') == std::string::npos ? 0 : f.find_last_of(' ') + 1);
  // Finds the length of the last run of m in the last word, here 2 from "hh:mm:ss". That many are
  // then taken off the end, which gives "dd/mm/yyyy".
  size_t run = 0, best = 0;
  for (char c : lastWord) {
    run = (c == 'm' || c == 'M') ? run + 1 : 0;
    if (run) best = run;
  }
  while (best-- > 0 && !out.empty() && (out.back() == 'm' || out.back() == 'M')) out.pop_back();
  return out;
}

// The mirror of the date part: "dd/mm/yyyy hh:mm:ss" is first stripped to "mmhh:mm:ss". The first
// run of m in the first word is the month, so its two letters are removed from the front, leaving
// "hh:mm:ss". A format with no time in it, such as "dd/mm/yyyy", ends up empty.
std::string TimePart(const std::string& f) {
  if (f.find_first_of("/- dDyY") == std::string::npos) return text::Trim(f);
  std::string out;
  for (char c : f) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l != 'd' && l != 'y' && l != '/' && l != '-' && l != ' ') out += c;
  }
  std::string firstWord = f.substr(0, f.find(' '));
  size_t run = 0;
  for (char c : firstWord) {
    if (c == 'm' || c == 'M') {
      ++run;
    } else if (run) {
      break;
    }
  }
  while (run-- > 0 && !out.empty() && (out.front() == 'm' || out.front() == 'M')) out.erase(0, 1);
  return out;
}

// Formats a moment with d, dd, m, mm, yy, yyyy, h, hh, n, nn, s, ss and literal characters.
std::string FormatMoment(double days, const std::string& format) {
  text::DateTimeParts p = text::DecodeDateTime(days);
  std::string out;
  // Decides whether m means month or minute. An hour sets it, a colon or an m leaves it alone, and
  // any other character clears it, so in "dd/mm/yyyy hh:mm:ss" the first mm is the month and the
  // second the minute.
  bool afterHour = false;
  for (size_t i = 0; i < format.size();) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    size_t n = 1;
    // Takes a run of the same letter as one item, ignoring case; its length n selects the width,
    // so "D" gives 5 and "DD" gives 05.
    while (i + n < format.size() && std::tolower(static_cast<unsigned char>(format[i + n])) == c) {
      ++n;
    }
    char buf[16];
    auto two = [&](int v, size_t width) {
      std::snprintf(buf, sizeof buf, width >= 2 ? "%02d" : "%d", v);
      out += buf;
    };
    switch (c) {
      case 'd':
        two(p.day, n);
        break;
      case 'm':
        two(afterHour ? p.minute : p.month, n);
        break;
      case 'y':
        // Fewer than four letters give the year within the century: 2022 becomes 22.
        std::snprintf(buf, sizeof buf, n >= 4 ? "%04d" : "%02d", n >= 4 ? p.year : p.year % 100);
        out += buf;
        break;
      case 'h':
        two(p.hour, n);
        afterHour = true;
        break;
      case 'n':
        two(p.minute, n);
        break;
      case 's':
        two(p.second, n);
        break;
      default:
        out.append(format, i, n);
        break;
    }
    if (c != 'h' && c != ':' && c != 'm') afterHour = c == ':' ? afterHour : false;
    i += n;
  }
  return out;
}

// Appends the member texts of values to one output text.
class Renderer {
 public:
  Renderer(const TJSONValue& value, const DatasetJsonOptions& o) : value_(value), o_(o) {}

  void Member(const FieldDef& f, const Variant& v, std::string& out) const {
    // Checked before the type, so a null is a bare null for each kind of field and no conversion
    // is tried on it.
    if (v.IsEmpty()) {
      out += "null";
      return;
    }
    FieldType t = f.DataType;
    if (t == ftSmallint || t == ftShortint) {
      AppendInt(static_cast<int32_t>(v.ToInt64()), out);
    } else if (t == ftInteger || t == ftAutoInc || t == ftLargeint) {
      // BIGINT UNSIGNED and BIT(n) values can lie above the signed range.
      if (v.IsLargeUnsigned()) {
        AppendInt(v.ToUInt64(), out);
      } else {
        AppendInt(v.ToInt64(), out);
      }
    } else if (t == ftBoolean) {
      out += v.ToBool() ? "true" : "false";
    } else if (IsFloatField(t)) {
      Float(v.ToDouble(), out);
    } else if (IsBinaryField(t)) {
      Quoted(Base64Encode(v.ToBytes()), out);
    } else if (IsStringField(t)) {
      String(f, v.ToString(), out);
    } else if (IsDateField(t)) {
      Date(t, v.ToDateTime(), out);
    } else {
      Quoted(v.ToString(), out);
    }
  }

 private:
  template <typename Int>
  static void AppendInt(Int v, std::string& out) {
    // 20 characters are enough for the longest cases, 18446744073709551615 and
    // -9223372036854775808.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
  // Adds the quotes and nothing else, so any escaping has to be done before the call.
  static void Quoted(std::string_view t, std::string& out) {
    out += '"';
    out += t;
    out += '"';
  }

  void Float(double d, std::string& out) const {
    std::string t = text::FloatToStr(d);
    const std::string& delim = o_.delimiterFormat;
    switch (o_.mode) {
      case TJsonMode::jmPureJSON: {
        bool other = !delim.empty() && delim != ".";
        std::string s = BuildStringFloat(t, TJsonMode::jmPureJSON, other ? delim : ".");
        // With a delimiter other than a point the text is no longer a JSON number, so data type 0
        // puts it in quotes.
        if (o_.dataType == 0 && other) {
          Quoted(s, out);
        } else {
          out += s;
        }
        break;
      }
      case TJsonMode::jmUndefined:
        out += BuildStringFloat(t, TJsonMode::jmUndefined);
        break;
      default:
        Quoted(BuildStringFloat(t, TJsonMode::jmEnvelope, delim), out);
    }
  }

  std::string Escaped(const std::string& t) const {
    return value_.Utf8SpecialChars() ? escape_chars(t) : StringToJsonString(t);
  }

  void String(const FieldDef& f, const std::string& t, std::string& out) const {
    if (!o_.encodedValue && !IsMemoField(f.DataType)) return Quoted(Escaped(t), out);
    if (o_.mode == TJsonMode::jmPureJSON) {
      return Quoted(o_.encodedValue ? StringToJsonString(EncodeStrings(t)) : Escaped(t), out);
    }
    Quoted(EncodeStrings(t), out);
  }

  void Date(FieldType t, double days, std::string& out) const {
    const std::string& f = o_.dateTimeFormat;
    std::string part = f.empty()     ? std::string()
                       : t == ftTime ? TimePart(f)
                       : t == ftDate ? DatePart(f)
                                     : f;
    out += '"';
    // The part is empty when no format was given, but also when the format has nothing for this
    // type, such as a time-only format for a ftDate field. The moment is then written as a number,
    // still inside quotes.
    if (part.empty()) {
      AppendInt(DateTimeToUnix(days), out);
    } else {
      out += FormatMoment(days, part);
    }
    out += '"';
  }

  // Both are held by reference, so a Renderer must not outlive the call that created it.
  const TJSONValue& value_;
  const DatasetJsonOptions& o_;
};

}  // namespace

void LoadFromDataset(TJSONValue& value, db::DataSet& ds, const DatasetJsonOptions& o) {
  value.SetTypeObject(TTypeObject::toDataset);
  value.SetDirection(TObjectDirection::odINOUT);
  value.SetObjectValue(TObjectValue::ovDataSet);
  value.SetEncoded(o.encodedValue);
  value.SetDataType(o.dataType);
  value.SetJsonMode(o.mode);
  std::string tag = text::LowerAscii(o.tableName);
  // The envelope needs a member name, so a blank table name falls back to "dwtable". In pure JSON
  // an empty one means an array without a name.
  if (o.mode == TJsonMode::jmEnvelope && text::TrimView(tag).empty()) tag = "dwtable";
  value.SetTagname(tag);

  Renderer renderer(value, o);
  const auto& fields = ds.Fields();
  auto name = [&o](const FieldDef& f) {
    return o.headerLowercase ? text::LowerAscii(f.Name) : f.Name;
  };
  // The quoted member names are the same for each row, so they are prepared once.
  std::vector<std::string> names;
  for (const FieldDef& f : fields) names.push_back("\"" + name(f) + "\": ");

  // The whole text is built in one buffer: the head, the lines, the tail.
  std::string result;
  result.reserve(256 + ds.RecordCount() * (fields.size() * 16 + 16));
  if (o.mode == TJsonMode::jmPureJSON) {
    result = o.tableName.empty() ? "[" : "{\"" + tag + "\": [";
  } else {
    std::string descriptors;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) descriptors += ", ";
      descriptors += Descriptor(fields[i]);
    }
    // Lowers the whole descriptor text, including its keys and type names, not just the field
    // names.
    if (o.headerLowercase) descriptors = text::LowerAscii(descriptors);
    result = "{\"fields\":[" + descriptors + "], \"buildside\":\"D\"}, {\"lines\":[";
  }
  ds.First();
  size_t row = 0;
  for (; !ds.Eof(); ds.Next(), ++row) {
    if (row) result += ", ";
    if (o.mode == TJsonMode::jmPureJSON) {
      result += '{';
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i) result += ", ";
        result += names[i];
        renderer.Member(fields[i], ds.FieldValue(i), result);
      }
      result += '}';
    } else {
      // Lines are numbered from 0 and hold bare values; their order matches the field descriptors,
      // which is how a reader assigns them.
      result += "{\"line";
      result += std::to_string(row);
      result += "\":[";
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i) result += ", ";
        renderer.Member(fields[i], ds.FieldValue(i), result);
      }
      result += "]}";
    }
  }
  ds.First();
  result += o.mode == TJsonMode::jmPureJSON && !o.tableName.empty() ? "]}" : "]";
  if (o.mode != TJsonMode::jmPureJSON) result += "}";
  // Has to be taken before the text is moved away below.
  bool empty = result.empty();
  if (value.Encoding() == TEncodeSelect::esUtf8) {
    value.SetStoredBytes(std::move(result), empty);
  } else {
    value.SetStoredBytes(EncodeText(result, value.Encoding()), empty);
  }
}

void SaveToBinaryCompatibleStream(db::DataSet& ds, MemoryStream& s) {
  const auto& fields = ds.Fields();
  ds.First();
  // Remembered because the header is written twice: now to hold its place, and again at the end
  // once DataSize is known.
  int64_t start = s.Position();
  TDWParamsHeader header;
  header.RecordCount = static_cast<uint32_t>(ds.RecordCount());
  header.ParamsCount = static_cast<uint32_t>(fields.size());
  s.WritePod(header);
  std::string defs;
  for (const FieldDef& f : fields) {
    defs += f.Name + "=" + GetFieldType(f.DataType);
    if (f.Lookup) defs += ":lookup";
    if (f.Calculated) defs += ":calc";
    bool sized = f.Size > 0 && f.DataType != ftGuid;
    if (sized) defs += "," + std::to_string(f.Size);
    // The mark for a required field follows the size after a colon, or takes the size's place
    // after a comma: "nome=ftString,40:nn" but "codigo=ftInteger,nn".
    if (f.Required) defs += sized ? ":nn" : ",nn";
    defs += "\r\n";
  }
  // Converted before the length is taken, so that the length counts the bytes really written.
  defs = text::Utf8ToWin1252(defs);
  s.WritePod(static_cast<int32_t>(defs.size()));
  s.Write(defs);
  auto nullFlag = [&s](bool isNull) { s.WritePod(static_cast<uint8_t>(isNull ? 1 : 0)); };
  for (uint32_t r = 0; r < header.RecordCount; ++r, ds.Next()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      const FieldDef& f = fields[i];
      // Calculated fields are listed in the definitions and counted in ParamsCount, but have no
      // bytes in the rows. A reader has to skip them by their ":calc" mark.
      if (f.Calculated) continue;
      const Variant& v = ds.FieldValue(i);
      bool isNull = v.IsEmpty();
      s.WritePod(static_cast<int32_t>(f.DataType));
      switch (f.DataType) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftMemo:
        case ftFmtMemo:
        case ftWideMemo:
        case ftVariant:
        case ftInterface:
        case ftIDispatch:
        case ftGuid: {
          // The size limit is applied in Windows-1252, where a character is one byte, so the cut
          // cannot split one. The length written afterwards is that of the UTF-8 text: "Preço" is
          // 5 bytes for the limit and 6 in the stream. A null is written as length 0, without a
          // flag.
          std::string ansi = isNull ? std::string() : text::Utf8ToWin1252(v.ToString());
          if ((f.DataType == ftString || f.DataType == ftFixedChar) && f.Size > 0 &&
              ansi.size() > static_cast<size_t>(f.Size)) {
            ansi.resize(static_cast<size_t>(f.Size));
          }
          std::string utf8 = text::Win1252ToUtf8(ansi);
          s.WritePod(static_cast<int64_t>(utf8.size()));
          s.Write(utf8);
          break;
        }
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
          nullFlag(isNull);
          if (!isNull) s.WritePod(static_cast<int32_t>(v.ToInt64()));
          break;
        case ftBoolean:
          // There is no null flag for this type; a null is written as false.
          s.WritePod(static_cast<uint8_t>(!isNull && v.ToBool() ? 1 : 0));
          break;
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftFMTBcd:
        case ftExtended:
        case ftSingle:
          nullFlag(isNull);
          if (!isNull) s.WritePod(v.ToDouble());
          break;
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftTimeStamp:
        case ftTimeStampOffset:
          // A null is written as 0, again without a flag.
          s.WritePod(isNull ? int64_t{0} : DateTimeToUnix(v.ToDateTime()));
          break;
        case ftBytes:
        case ftBlob:
        case ftStream: {
          std::string bytes = isNull ? std::string() : v.ToBytes();
          s.WritePod(static_cast<int64_t>(bytes.size()));
          s.Write(bytes);
          break;
        }
        case ftLargeint:
        case ftLongWord:
          nullFlag(isNull);
          // A value above the signed range keeps its 64 bits.
          if (!isNull)
            s.WritePod(v.IsLargeUnsigned() ? v.ToUInt64() : static_cast<uint64_t>(v.ToInt64()));
          break;
        case ftShortint:
        case ftByte:
          s.WritePod(static_cast<int32_t>(isNull ? 0 : v.ToInt64()));
          break;
        default:
          break;
      }
    }
  }
  // Leaves out the header's own bytes, in agreement with the DataSize of parameter streams.
  header.DataSize = s.Position() - start - static_cast<int64_t>(sizeof header);
  s.SetPosition(start);
  s.WritePod(header);
  s.SetPosition(0);
  ds.First();
}

}  // namespace velmora::formats

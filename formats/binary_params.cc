// The binary parameter stream of TDWParams: a 20-byte header, then one record per
// parameter (name, tags, and a value field whose width depends on the value type).
#include "formats/base64.h"
#include "formats/date_number.h"
#include "formats/decimal_marker.h"
#include "formats/dw_params.h"
#include "platform/error.h"
#include "platform/text/code_page.h"

namespace velmora::formats {
namespace {

using enum TObjectValue;

bool Skipped(TDWParamExpType filter, TObjectDirection d) {
  return (filter == TDWParamExpType::tdwpxt_OUT && d == TObjectDirection::odIN) ||
         (filter == TDWParamExpType::tdwpxt_IN && d == TObjectDirection::odOUT);
}

template <typename E>
E Ordinal(uint32_t v, int count, E fallback) {
  return v < static_cast<uint32_t>(count) ? static_cast<E>(v) : fallback;
}

void WriteText64(MemoryStream& s, std::string_view bytes) {
  s.WritePod(static_cast<int64_t>(bytes.size()));
  s.Write(bytes);
}

// Reads a length-prefixed text; a text cut short by the end of the stream reads as far
// as it goes, a negative length as nothing.
std::string ReadText(MemoryStream& s, int64_t length) {
  return length <= 0 ? std::string() : s.ReadString(static_cast<size_t>(length));
}

void WriteRecord(MemoryStream& s, const TJSONParam& p) {
  WriteText64(s, text::Utf8ToWin1252(p.ParamName()));
  s.WritePod(static_cast<uint32_t>(p.ObjectDirection()));
  uint8_t encoded[2] = {static_cast<uint8_t>(p.Encoded() ? 1 : 0), 0};
  s.Write(encoded, 2);
  s.WritePod(static_cast<uint32_t>(p.JsonMode()));
  s.WritePod(static_cast<uint32_t>(p.TypeObject()));
  s.WritePod(static_cast<uint32_t>(p.ObjectValue()));
  bool isNull = p.IsNull();
  switch (p.ObjectValue()) {
    case ovString:
    case ovFixedChar:
    case ovWideString:
    case ovObject:
      WriteText64(s, isNull ? std::string() : text::Utf8ToWin1252(p.AsString()));
      break;
    case ovSmallint:
    case ovInteger:
    case ovAutoInc:
    case ovLongWord:
    case ovShortint:
      s.WritePod(isNull ? int32_t{0} : p.AsInteger());
      break;
    case ovWord:  // four bytes, which the reader below also takes
      s.WritePod(isNull ? int32_t{0} : int32_t{p.AsWord()});
      break;
    case ovBoolean: {
      uint8_t b[2] = {static_cast<uint8_t>(!isNull && p.AsBoolean() ? 1 : 0), 0};
      s.Write(b, 2);
      break;
    }
    case ovByte:
      s.WritePod(static_cast<uint8_t>(!isNull && p.AsBoolean() ? 1 : 0));
      break;
    case ovFloat:
    case ovCurrency:
    case ovBCD:
    case ovFMTBcd:
    case ovExtended: {
      // A null float is an empty text, which reads back as no value.
      std::string t = isNull ? std::string() : text::Utf8ToWin1252(BuildStringFloat(p.AsString()));
      s.WritePod(static_cast<int32_t>(t.size()));
      s.Write(t);
      break;
    }
    case ovSingle:
      s.WritePod(isNull ? 0.0f : p.AsSingle());
      break;
    case ovDate:
    case ovTime:
    case ovDateTime:
    case ovTimeStamp:
    case ovTimeStampOffset:
      s.WritePod(isNull ? int64_t{0} : DateTimeToUnix(p.AsDateTime()));
      break;
    case ovLargeint:
      s.WritePod(isNull ? int64_t{0} : p.AsLargeInt());
      break;
    case ovBytes:
    case ovBlob:
    case ovStream:
      WriteText64(s, isNull ? std::string() : Base64Decode(p.AsString()));
      break;
    default:
      break;
  }
}

// Reads one value field into `p`; false when a text field of length 0 left it without a
// value (such a parameter escapes the input filter).
bool ReadValue(MemoryStream& s, TJSONParam& p, TObjectValue type, const TCripto& cripto) {
  switch (type) {
    case ovString:
    case ovFixedChar:
    case ovWideString:
    case ovObject: {
      std::string t = ReadText(s, s.ReadPod<int64_t>());
      if (t.empty()) return false;
      p.SetCriptOptions(cripto);
      p.SetAsStringFromWin1252(t);
      return true;
    }
    case ovSmallint:
    case ovInteger:
    case ovAutoInc:
    case ovLongWord:
    case ovShortint:
    case ovWord:
      p.SetAsInteger(s.ReadPod<int32_t>());
      return true;
    case ovBoolean: {
      uint8_t b[2];
      s.ReadExact(b, 2);
      p.SetAsBoolean(b[0] != 0);
      return true;
    }
    case ovByte:
      p.SetAsBoolean(s.ReadPod<uint8_t>() != 0);
      return true;
    case ovFloat:
    case ovCurrency:
    case ovBCD:
    case ovFMTBcd:
    case ovExtended: {
      std::string t = text::Win1252ToUtf8(ReadText(s, s.ReadPod<int32_t>()));
      if (t.empty()) return false;
      p.SetAsCurrency(WireToFloat(t));
      return true;
    }
    case ovSingle:
      p.SetAsSingle(s.ReadPod<float>());
      return true;
    case ovDate:
    case ovTime:
    case ovDateTime:
    case ovTimeStamp:
    case ovTimeStampOffset: {
      int64_t n = s.ReadPod<int64_t>();
      if (n != 0) p.SetAsDateTime(UnixToDateTime(n));
      return true;
    }
    case ovLargeint:
      p.SetAsLargeInt(s.ReadPod<int64_t>());
      return true;
    case ovBytes:
    case ovBlob:
    case ovStream: {
      int64_t count = s.ReadPod<int64_t>();
      if (count > 0) {
        if (count > s.Size() - s.Position()) throw StreamError("Stream read error");
        MemoryStream bytes(s.ReadString(static_cast<size_t>(count)));
        p.LoadFromStream(bytes);
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

void TDWParams::SaveToStream(MemoryStream& stream, TDWParamExpType output) {
  int64_t start = stream.Position();
  TDWParamsHeader header;
  header.ParamsCount = static_cast<uint32_t>(items_.size());
  stream.WritePod(header);
  uint32_t written = 0;
  for (const auto& p : items_) {
    if (Skipped(output, p->ObjectDirection())) continue;
    WriteRecord(stream, *p);
    ++written;
  }
  header.ParamsCount = written;
  header.DataSize = stream.Position() - start - static_cast<int64_t>(sizeof header);
  stream.SetPosition(start);
  stream.WritePod(header);
  stream.SetPosition(0);
}

std::unique_ptr<MemoryStream> TDWParams::SaveToStream(TDWParamExpType output) {
  auto stream = std::make_unique<MemoryStream>();
  SaveToStream(*stream, output);
  return stream;
}

void TDWParams::LoadFromStream(MemoryStream& stream, TDWParamExpType input) {
  stream.SetPosition(0);
  TDWParamsHeader header;
  if (stream.Size() < static_cast<int64_t>(sizeof header)) throw StreamError("Invalid Stream...");
  stream.ReadExact(&header, sizeof header);
  if (stream.Size() - stream.Position() != header.DataSize) {
    stream.SetPosition(0);
    throw StreamError("Invalid Stream...");
  }
  // A filtered parameter leaves the index at once, so that a later record of its name
  // makes a new parameter, and all of them leave the entries in one pass at the end (also
  // when a record is cut short: the parameters read so far stay).
  auto dropFiltered = [this] {
    std::erase_if(items_, [this](const auto& p) { return !index_.Holds(*p); });
  };
  try {
    for (uint32_t i = 0; i < header.ParamsCount; ++i) {
      std::string name = text::Win1252ToUtf8(ReadText(stream, stream.ReadPod<int64_t>()));
      uint32_t direction = stream.ReadPod<uint32_t>();
      uint8_t encoded[2];
      stream.ReadExact(encoded, 2);
      uint32_t mode = stream.ReadPod<uint32_t>();
      uint32_t typeObject = stream.ReadPod<uint32_t>();
      uint32_t valueType = stream.ReadPod<uint32_t>();
      (void)typeObject;  // parameters are always toParam

      TJSONParam* p = GetRecName(name);
      if (!p) p = &CreateParam(name);
      p->SetParamName(name);
      p->SetObjectDirection(Ordinal(direction, 3, TObjectDirection::odINOUT));
      p->SetEncoded(encoded[0] != 0);
      p->SetJsonMode(Ordinal(mode, 3, TJsonMode::jmEnvelope));
      TObjectValue type = Ordinal(valueType, kObjectValueCount, ovUnknown);
      p->SetObjectValue(type);
      if (ReadValue(stream, *p, type, cripto_) && Skipped(input, p->ObjectDirection())) {
        index_.Remove(*p);
      }
    }
  } catch (...) {
    dropFiltered();
    throw;
  }
  dropFiltered();
  stream.SetPosition(0);
}

}  // namespace velmora::formats

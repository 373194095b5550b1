// The header block and the body: reserved transport names set the request's flags, every
// other header and field becomes a parameter.
#include "pipeline/request_reader.h"

#include <array>

#include "formats/base64.h"
#include "formats/enum_names.h"
#include "formats/json_value.h"
#include "platform/memory_stream.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

using formats::DecodeStrings;
using formats::StringToBoolean;
using formats::TDWParams;
using formats::TJSONParam;
using formats::TObjectDirection;
using text::ContainsIgnoreCase;
using text::LowerAscii;

constexpr std::string_view kEnvelopeMarker = "{\"objecttype\":\"toparam\", \"direction\":\"";

// The reserved names of headers and body fields, in the order they are tested.
enum class Reserved {
  kWelcome,
  kAccessTag,
  kCompression,
  kEncodeStrings,
  kUseCript,
  kAsync,
  kBinaryRequest,
  kBinaryCompatible,
  kConnectionDefs,
  kServerEventName,
  kNone
};
constexpr std::array<std::string_view, 10> kReservedNames = {
    "dwwelcomemessage", "dwaccesstag",      "datacompression", "dwencodestrings",
    "dwusecript",       "dwassyncexec",     "binaryrequest",   "binarycompatiblemode",
    "dwconnectiondefs", "dwservereventname"};

Reserved FindReserved(std::string_view name, const RequestFlags& flags) {
  std::string lower = LowerAscii(name);
  for (size_t i = 0; i < kReservedNames.size(); ++i) {
    if (lower.find(kReservedNames[i]) == std::string::npos) continue;
    auto r = static_cast<Reserved>(i);
    // Once the call is asynchronous, the name is an ordinary one.
    if (r == Reserved::kAsync && flags.async) continue;
    return r;
  }
  return Reserved::kNone;
}

// The URL parts make room for a server-event name that the request carries.
void ShiftForServerEvent(const ReaderSettings& settings, formats::TRESTUriOptions& uri) {
  if (uri.BaseServer().empty() && uri.DataUrl().empty() && !uri.ServerEvent().empty()) {
    uri.SetBaseServer(uri.ServerEvent());
  } else if (!uri.BaseServer().empty() && uri.DataUrl().empty() && !uri.ServerEvent().empty() &&
             settings.serverContext.empty()) {
    std::string base = uri.BaseServer();
    uri.SetDataUrl(base);
    uri.SetBaseServer(uri.ServerEvent());
  }
}

// "dwservereventname" as a header or body field: a value envelope with Encoded on.
void SetServerEventFromField(const ReaderSettings& settings, std::string_view value,
                             RequestState& state) {
  formats::TJSONValue envelope;
  envelope.SetEncoded(true);
  envelope.SetEncoding(settings.encoding);
  envelope.LoadFromJSON(value);
  std::string name = envelope.AsString();
  ShiftForServerEvent(settings, state.uri);
  size_t dot = name.find('.');
  state.uri.SetServerEvent(dot == std::string::npos ? name : name.substr(dot + 1));
}

// Sets the flag or value of a reserved header or body field.
void ApplyReserved(const ReaderSettings& settings, Reserved r, std::string_view rawValue,
                   RequestState& state) {
  std::string value = text::Trim(rawValue);
  switch (r) {
    case Reserved::kWelcome:
      state.welcomeMessage = DecodeStrings(value);
      break;
    case Reserved::kAccessTag:
      state.accessTag = DecodeStrings(value);
      break;
    case Reserved::kCompression:
      state.flags.compression = StringToBoolean(value);
      break;
    case Reserved::kEncodeStrings:
      state.flags.encodeStrings = StringToBoolean(value);
      break;
    case Reserved::kUseCript:
      state.flags.useCript = StringToBoolean(value);
      break;
    case Reserved::kAsync:
      state.flags.async = StringToBoolean(value);
      break;
    case Reserved::kBinaryRequest:
      state.flags.binaryRequest = StringToBoolean(value);
      break;
    case Reserved::kBinaryCompatible:
      state.flags.binaryCompatible = StringToBoolean(value);
      break;
    case Reserved::kConnectionDefs: {
      formats::TJSONValue envelope;
      envelope.LoadFromJSON(value);
      state.connectionDefs = TConnectionDefs::FromJSON(envelope.AsString());
      break;
    }
    case Reserved::kServerEventName:
      SetServerEventFromField(settings, value, state);
      break;
    case Reserved::kNone:
      break;
  }
}

// Stores a header or field value: a parameter envelope when it looks like one, else text.
void StoreValue(TJSONParam& param, const std::string& value) {
  if (LowerAscii(value).find(kEnvelopeMarker) != std::string::npos) {
    param.FromJSON(value);
  } else {
    param.SetAsString(value);
  }
}

// The reserved names as request parameters (query items, or a loaded binary list).
struct ReservedFromParams {
  bool async = false;           // also "dwassyncexec" while the flag is off
  bool variantBoolean = false;  // "BinaryCompatibleMode" converted as a variant
};

void ApplyServerEventParam(const ReaderSettings& settings, const TJSONParam& p, bool getOrDelete,
                           RequestState& state) {
  if (getOrDelete && p.IsNull()) return;
  std::string name = p.AsString();
  if (getOrDelete) name = DecodeStrings(name);
  std::string lower = LowerAscii(name);
  size_t dot = lower.find('.');
  std::string compared = dot == std::string::npos ? lower : lower.substr(dot + 1);
  if (compared == state.uri.ServerEvent()) return;
  ShiftForServerEvent(settings, state.uri);
  state.uri.SetServerEvent(name);
}

void TakeReserved(const ReaderSettings& settings, const TDWParams& params, ReservedFromParams how,
                  bool getOrDelete, RequestState& state) {
  if (auto* p = params.GetRecName("dwwelcomemessage"))
    state.welcomeMessage = DecodeStrings(p->AsString());
  if (auto* p = params.GetRecName("dwaccesstag")) state.accessTag = DecodeStrings(p->AsString());
  if (auto* p = params.GetRecName("datacompression"))
    state.flags.compression = StringToBoolean(p->AsString());
  if (auto* p = params.GetRecName("dwencodestrings"))
    state.flags.encodeStrings = StringToBoolean(p->AsString());
  if (auto* p = params.GetRecName("dwservereventname"))
    ApplyServerEventParam(settings, *p, getOrDelete, state);
  if (auto* p = params.GetRecName("dwusecript"))
    state.flags.useCript = StringToBoolean(p->AsString());
  if (how.async && !state.flags.async) {
    if (auto* p = params.GetRecName("dwassyncexec"))
      state.flags.async = StringToBoolean(p->AsString());
  }
  if (auto* p = params.GetRecName("BinaryCompatibleMode")) {
    state.flags.binaryCompatible =
        how.variantBoolean ? p->Value().ToBool() : StringToBoolean(p->AsString());
  }
}

enum class BodyType { kMultipart, kByteRanges, kUrlEncoded, kOctetStream, kRaw };

BodyType BodyTypeOf(std::string_view contentType) {
  std::string lower = LowerAscii(contentType);
  if (lower.find("form-data") != std::string::npos) return BodyType::kMultipart;
  if (lower.find("byteranges") != std::string::npos) return BodyType::kByteRanges;
  if (lower.find("x-www-form-urlencoded") != std::string::npos) return BodyType::kUrlEncoded;
  if (lower.find("octet-stream") != std::string::npos) return BodyType::kOctetStream;
  return BodyType::kRaw;
}

// The body's entries: its non-empty lines, and whole binary parts.
std::vector<std::string> SplitEntries(std::string_view body, const std::string& boundary) {
  std::vector<std::string> entries;
  bool binaryNext = false;
  size_t pos = 0;
  while (pos < body.size()) {
    if (binaryNext) {
      binaryNext = false;
      size_t end = boundary.empty() ? std::string_view::npos : body.find(boundary, pos);
      std::string_view part =
          body.substr(pos, end == std::string_view::npos ? body.npos : end - pos);
      pos = end == std::string_view::npos ? body.size() : end;
      while (!part.empty() && part.back() == '-') part.remove_suffix(1);
      if (part.size() >= 2 && part.substr(part.size() - 2) == "\r\n") part.remove_suffix(2);
      if (part.substr(0, 2) == "\r\n") part.remove_prefix(2);
      entries.emplace_back(part);
      continue;
    }
    size_t end = body.find("\r\n", pos);
    bool last = end == std::string_view::npos;
    std::string_view line = body.substr(pos, last ? body.npos : end - pos);
    pos = last ? body.size() : end + 2;
    if (text::StartsWithIgnoreCase(line, "content-transfer-encoding:")) {
      binaryNext = ContainsIgnoreCase(line.substr(26), "binary");
      continue;
    }
    if (last ? !text::TrimView(line).empty() : !line.empty()) entries.emplace_back(line);
  }
  return entries;
}

struct Field {
  std::string name;
  std::string value;  // single-byte text as received
  BodyType partType = BodyType::kRaw;
};

// Reads the multipart part whose Content-Disposition line is entries[i]; returns the
// index of the line that ends it (the boundary line, read again by the caller).
size_t ReadPart(const std::vector<std::string>& entries, size_t i, const std::string& boundary,
                Field& field) {
  if (i >= 2 && !boundary.empty() && entries[i - 1].find(boundary) == std::string::npos) {
    // Not after a boundary line: the part that follows the next boundary is read instead.
    size_t next = i + 1;
    while (next < entries.size() && entries[next].find(boundary) == std::string::npos) ++next;
    if (next + 1 >= entries.size()) return entries.size();
    i = next + 1;
  }
  const std::string& disposition = entries[i];
  size_t name = disposition.find("name=");
  std::string fieldName = name == std::string::npos ? std::string() : disposition.substr(name + 5);
  std::erase(fieldName, '"');
  field.name = fieldName;
  field.partType = BodyType::kRaw;
  std::string value;
  size_t k = i + 1;
  for (; k < entries.size(); ++k) {
    const std::string& line = entries[k];
    if (!boundary.empty() && line.find(boundary) != std::string::npos) break;
    if (ContainsIgnoreCase(line, "content-type")) {
      size_t colon = line.find(':');
      field.partType = BodyTypeOf(colon == std::string::npos ? line : line.substr(colon + 1));
      continue;
    }
    if (ContainsIgnoreCase(line, "content-transfer-encoding")) continue;
    if (field.partType == BodyType::kOctetStream) {
      value = line;
    } else {
      if (!value.empty() && value.back() == '=') value.pop_back();
      value += line;
    }
  }
  field.value = text::ReplaceAll(value, "=3D", "=");
  return k;
}

}  // namespace

void ReadHeaders(const ReaderSettings& settings, std::string_view block, RequestState& state) {
  std::string text = text::Win1252ToUtf8(block);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 2;
    if (line.empty()) continue;
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    state.headers.lines.emplace_back(name, value);

    Reserved r = FindReserved(name, state.flags);
    if (r != Reserved::kNone) {
      ApplyReserved(settings, r, value, state);
      continue;
    }
    TDWParams& params = EnsureParams(settings, state);
    auto param = std::make_unique<TJSONParam>(params.Encoding());
    param->SetParamName(LowerAscii(name));
    param->SetObjectDirection(TObjectDirection::odIN);
    StoreValue(*param, text::Trim(text::ReplaceAll(line, name + ":", "")));
    params.Add(std::move(param));
  }
}

void ReadBody(const ReaderSettings& settings, RequestState& state) {
  // The body type and the multipart boundary, from the first Content-Type with a ";".
  BodyType bodyType = BodyType::kRaw;
  std::string boundary;
  for (const auto& [name, value] : state.headers.lines) {
    std::string line = name + ":" + value;
    if (LowerAscii(line).find("content-type") == std::string::npos) continue;
    size_t colon = line.find(':');
    std::string ct = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    size_t semi = ct.find(';');
    if (semi != std::string::npos) {
      bodyType = BodyTypeOf(ct.substr(0, semi));
      std::string rest = ct.substr(semi + 1);
      size_t eq = rest.find('=');
      if (eq != std::string::npos) {
        size_t stop = rest.find(';', eq + 1);
        boundary =
            rest.substr(eq + 1, stop == std::string::npos ? std::string::npos : stop - eq - 1);
      }
      break;
    }
    bodyType = BodyTypeOf(ct);
  }

  bool getOrDelete =
      state.requestType == TRequestType::rtGet || state.requestType == TRequestType::rtDelete;
  if (getOrDelete && !state.headers.lines.empty()) {
    if (state.params) TakeReserved(settings, *state.params, {false, true}, true, state);
    return;
  }
  std::string previousEvent = state.uri.ServerEvent();
  if (state.params) TakeReserved(settings, *state.params, {true, false}, false, state);
  if (state.uri.ServerEvent().empty()) state.uri.SetServerEvent(previousEvent);

  std::vector<std::string> entries = SplitEntries(state.rawBody, boundary);
  for (size_t i = 0; i < entries.size(); ++i) {
    Field field;
    const std::string& entry = entries[i];
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      field.value = entry;
    } else {
      field.name = entry.substr(0, eq);
      if (LowerAscii(field.name) == "content-disposition: form-data; name") {
        i = ReadPart(entries, i, boundary, field);
        if (i < entries.size()) --i;  // the boundary line is an entry of its own
      } else {
        field.value = entry.substr(eq + 1);
      }
    }
    std::string lowerName = LowerAscii(field.name);
    if (lowerName == "binarydata" &&
        (bodyType == BodyType::kOctetStream || field.partType == BodyType::kOctetStream)) {
      TDWParams& params = EnsureParams(settings, state);
      MemoryStream stream(field.value);
      params.LoadFromStream(stream);
      TakeReserved(settings, params, {true, false}, false, state);
      continue;
    }
    Reserved r = FindReserved(field.name, state.flags);
    if (r != Reserved::kNone) {
      ApplyReserved(settings, r, text::Win1252ToUtf8(field.value), state);
      continue;
    }
    TDWParams& params = EnsureParams(settings, state);
    std::string name = text::TrimView(field.name).empty() ? "undefined" : field.name;
    TJSONParam* param = params.GetRecName(name);
    std::unique_ptr<TJSONParam> created;
    if (!param) {
      created = std::make_unique<TJSONParam>(params.Encoding());
      created->SetObjectDirection(TObjectDirection::odIN);
      param = created.get();
    }
    param->SetParamName(LowerAscii(name));
    StoreValue(*param, text::Win1252ToUtf8(field.value));
    if (created) params.Add(std::move(created));
  }
}

}  // namespace velmora::pipeline

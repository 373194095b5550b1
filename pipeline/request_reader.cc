// The header block and the body: reserved transport names set the request's flags, every
// other header and field becomes a parameter. The body is walked through views of its
// bytes, one field at a time; only the values kept are copied, and only they are converted
// from the 8-bit code page.
#include "pipeline/request_reader.h"

#include <algorithm>

#include "formats/base64.h"
#include "formats/enum_names.h"
#include "formats/json_value.h"
#include "pipeline/reserved_names.h"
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
using text::EqualsIgnoreCase;

// Searched without regard to letter case; it is plain ASCII, so it is found in the bytes
// as received exactly when it is found in their UTF-8 form.
constexpr std::string_view kEnvelopeMarker = "{\"objecttype\":\"toparam\", \"direction\":\"";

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
  std::string_view value = text::TrimView(rawValue);
  switch (r) {
    case Reserved::kWelcomeMessage:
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
    case Reserved::kMetadataRequest:
    case Reserved::kBinaryData:
      break;  // not names of headers or fields
  }
}

// Stores a header or field value: a parameter envelope when it looks like one, else text.
void StoreValue(TJSONParam& param, std::string_view value) {
  if (ContainsIgnoreCase(value, kEnvelopeMarker)) {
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
  std::string lower = text::LowerAscii(name);
  size_t dot = lower.find('.');
  std::string compared = dot == std::string::npos ? lower : lower.substr(dot + 1);
  if (compared == state.uri.ServerEvent()) return;
  ShiftForServerEvent(settings, state.uri);
  state.uri.SetServerEvent(name);
}

void TakeReserved(const ReaderSettings& settings, const TDWParams& params, ReservedFromParams how,
                  bool getOrDelete, RequestState& state) {
  auto textOf = [&params](Reserved r) -> std::optional<std::string> {
    TJSONParam* p = ReservedParam(params, r);
    return p ? std::optional<std::string>(p->AsString()) : std::nullopt;
  };
  if (auto v = textOf(Reserved::kWelcomeMessage)) state.welcomeMessage = DecodeStrings(*v);
  if (auto v = textOf(Reserved::kAccessTag)) state.accessTag = DecodeStrings(*v);
  if (auto v = textOf(Reserved::kCompression)) state.flags.compression = StringToBoolean(*v);
  if (auto v = textOf(Reserved::kEncodeStrings)) state.flags.encodeStrings = StringToBoolean(*v);
  if (auto* p = ReservedParam(params, Reserved::kServerEventName)) {
    ApplyServerEventParam(settings, *p, getOrDelete, state);
  }
  if (auto v = textOf(Reserved::kUseCript)) state.flags.useCript = StringToBoolean(*v);
  if (how.async && !state.flags.async) {
    if (auto v = textOf(Reserved::kAsync)) state.flags.async = StringToBoolean(*v);
  }
  if (auto* p = ReservedParam(params, Reserved::kBinaryCompatible)) {
    state.flags.binaryCompatible =
        how.variantBoolean ? p->Value().ToBool() : StringToBoolean(p->AsString());
  }
}

enum class BodyType { kMultipart, kByteRanges, kUrlEncoded, kOctetStream, kRaw };

BodyType BodyTypeOf(std::string_view contentType) {
  if (ContainsIgnoreCase(contentType, "form-data")) return BodyType::kMultipart;
  if (ContainsIgnoreCase(contentType, "byteranges")) return BodyType::kByteRanges;
  if (ContainsIgnoreCase(contentType, "x-www-form-urlencoded")) return BodyType::kUrlEncoded;
  if (ContainsIgnoreCase(contentType, "octet-stream")) return BodyType::kOctetStream;
  return BodyType::kRaw;
}

// The body type and the multipart boundary, from the first Content-Type line with a ";".
struct BodyShape {
  BodyType type = BodyType::kRaw;
  std::string_view boundary;  // a view of the header list
};

BodyShape BodyShapeOf(const HeaderList& headers) {
  BodyShape shape;
  for (const auto& [name, value] : headers.lines) {
    // The line is name, ":" and value; "content-type" holds no ":", so it lies in one of them.
    if (!ContainsIgnoreCase(name, "content-type") && !ContainsIgnoreCase(value, "content-type")) {
      continue;
    }
    // The text after the first ":" and the character that follows it.
    std::string_view ct = std::string_view(value).substr(value.empty() ? 0 : 1);
    size_t semi = ct.find(';');
    if (semi != std::string_view::npos) {
      shape.type = BodyTypeOf(ct.substr(0, semi));
      std::string_view rest = ct.substr(semi + 1);
      size_t eq = rest.find('=');
      if (eq != std::string_view::npos) {
        size_t stop = rest.find(';', eq + 1);
        shape.boundary = rest.substr(
            eq + 1, stop == std::string_view::npos ? std::string_view::npos : stop - eq - 1);
      }
      break;
    }
    shape.type = BodyTypeOf(ct);
  }
  return shape;
}

bool Holds(std::string_view line, std::string_view boundary) {
  return !boundary.empty() && line.find(boundary) != std::string_view::npos;
}

// The body's entries, one at a time: its non-empty lines, and whole binary parts. A copy
// remembers where it stands, so that a reader can look ahead and come back.
class EntryCursor {
 public:
  EntryCursor(std::string_view body, std::string_view boundary)
      : body_(body), boundary_(boundary) {}

  std::optional<std::string_view> Next() {
    while (pos_ < body_.size()) {
      if (binaryNext_) return BinaryPart();
      size_t end = body_.find("\r\n", pos_);
      bool last = end == std::string_view::npos;
      std::string_view line = body_.substr(pos_, last ? std::string_view::npos : end - pos_);
      pos_ = last ? body_.size() : end + 2;
      if (text::StartsWithIgnoreCase(line, "content-transfer-encoding:")) {
        binaryNext_ = ContainsIgnoreCase(line.substr(26), "binary");
        continue;
      }
      if (last ? !text::TrimView(line).empty() : !line.empty()) return line;
    }
    return std::nullopt;
  }

 private:
  // Everything up to the boundary, without trailing "-", one trailing and one leading CR LF.
  std::string_view BinaryPart() {
    binaryNext_ = false;
    size_t end = boundary_.empty() ? std::string_view::npos : body_.find(boundary_, pos_);
    std::string_view part =
        body_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
    pos_ = end == std::string_view::npos ? body_.size() : end;
    while (!part.empty() && part.back() == '-') part.remove_suffix(1);
    if (part.ends_with("\r\n")) part.remove_suffix(2);
    if (part.starts_with("\r\n")) part.remove_prefix(2);
    return part;
  }

  std::string_view body_;
  std::string_view boundary_;
  size_t pos_ = 0;
  bool binaryNext_ = false;
};

// One field of the body. Name and value are views of the body, or of the field's own
// texts where a multipart part assembles them; a Field is therefore never copied.
struct Field {
  Field() = default;
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  void Clear() {
    name = value = {};
    partType = BodyType::kRaw;
    ownName.clear();
    ownValue.clear();
  }

  std::string_view name;
  std::string_view value;  // single-byte text as received
  BodyType partType = BodyType::kRaw;
  std::string ownName;
  std::string ownValue;
};

// "=3D" becomes "=", in place.
void UnescapeEquals(std::string& text) {
  size_t out = 0;
  for (size_t in = 0; in < text.size();) {
    if (text.compare(in, 3, "=3D") == 0) {
      text[out++] = '=';
      in += 3;
    } else {
      text[out++] = text[in++];
    }
  }
  text.resize(out);
}

// The fields of a body, in order: a form line gives one field, a multipart part one field
// (its boundary line then gives another).
class FieldReader {
 public:
  FieldReader(std::string_view body, std::string_view boundary)
      : at_{EntryCursor(body, boundary), {}, {}, 0}, boundary_(boundary) {}

  // The next field; false at the end of the body.
  bool Next(Field& field) {
    field.Clear();
    if (!Take()) return false;
    std::string_view entry = at_.current;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      field.value = entry;  // no name
      return true;
    }
    field.name = entry.substr(0, eq);
    if (EqualsIgnoreCase(field.name, "content-disposition: form-data; name")) {
      ReadPart(field);
    } else {
      field.value = entry.substr(eq + 1);  // not decoded, not split at "&"
    }
    return true;
  }

 private:
  struct Position {
    EntryCursor cursor;
    std::string_view previous;  // the entry before `current`
    std::string_view current;
    size_t index = 0;  // of `current`, counted from 1
  };

  bool Take() {
    std::optional<std::string_view> entry = at_.cursor.Next();
    if (!entry) return false;
    at_.previous = at_.current;
    at_.current = *entry;
    ++at_.index;
    return true;
  }

  // The part whose Content-Disposition line is the current entry, up to (not including)
  // the line that holds the boundary.
  void ReadPart(Field& field) {
    if (at_.index > 2 && !boundary_.empty() && !Holds(at_.previous, boundary_)) {
      // Not after a boundary line: the part that follows the next boundary is read instead;
      // without one (or with nothing after it) the reading ends here.
      bool found = false;
      while (!found && Take()) found = Holds(at_.current, boundary_);
      if (!found || !Take()) return;
    }
    std::string_view disposition = at_.current;
    size_t name = disposition.find("name=");
    field.ownName = name == std::string_view::npos ? std::string() : disposition.substr(name + 5);
    std::erase(field.ownName, '"');
    field.name = field.ownName;
    field.partType = BodyType::kRaw;
    // An octet-stream value is its last line, a view; other values are assembled.
    std::string_view lastLine;
    bool assembled = false;
    for (Position before = at_; Take(); before = at_) {
      std::string_view line = at_.current;
      if (Holds(line, boundary_)) {
        at_ = before;  // the boundary line is a field of its own
        break;
      }
      if (ContainsIgnoreCase(line, "content-type")) {
        size_t colon = line.find(':');
        field.partType =
            BodyTypeOf(colon == std::string_view::npos ? line : line.substr(colon + 1));
        continue;
      }
      if (ContainsIgnoreCase(line, "content-transfer-encoding")) continue;
      if (field.partType == BodyType::kOctetStream) {
        lastLine = line;
        assembled = false;
        continue;
      }
      if (!assembled) field.ownValue.assign(lastLine);
      assembled = true;
      // A trailing "=" is a soft line break of quoted-printable text.
      if (!field.ownValue.empty() && field.ownValue.back() == '=') field.ownValue.pop_back();
      field.ownValue += line;
    }
    if (!assembled && lastLine.find("=3D") != std::string_view::npos) {
      field.ownValue.assign(lastLine);
      assembled = true;
    }
    if (assembled) UnescapeEquals(field.ownValue);
    field.value = assembled ? std::string_view(field.ownValue) : lastLine;
  }

  Position at_;
  std::string_view boundary_;
};

// The UTF-8 form of single-byte text: the bytes themselves when they are ASCII (as most
// are), else a converted copy kept in `converted`.
std::string_view Utf8Of(std::string_view bytes, std::string& converted) {
  if (text::IsAscii(bytes)) return bytes;
  converted = text::Win1252ToUtf8(bytes);
  return converted;
}

// StoreValue of a body field's single-byte text. A text is converted as it is stored, so
// its UTF-8 form is never held besides; the marker is ASCII, found alike in both forms.
void StoreFieldValue(TJSONParam& param, std::string_view bytes) {
  if (ContainsIgnoreCase(bytes, kEnvelopeMarker)) {
    std::string converted;
    param.FromJSON(Utf8Of(bytes, converted));
  } else {
    param.SetAsStringFromWin1252(bytes);
  }
}

bool IsBinaryList(const Field& field, BodyType bodyType) {
  return EqualsIgnoreCase(field.name, ReservedName(Reserved::kBinaryData)) &&
         (bodyType == BodyType::kOctetStream || field.partType == BodyType::kOctetStream);
}

bool GetOrDelete(const RequestState& state) {
  return state.requestType == TRequestType::rtGet || state.requestType == TRequestType::rtDelete;
}

}  // namespace

void ReadHeaders(const ReaderSettings& settings, std::string_view block, RequestState& state) {
  std::string converted;  // the block as UTF-8, unless it is ASCII (as it nearly always is)
  std::string_view all = block;
  if (!text::IsAscii(block)) {
    converted = text::Win1252ToUtf8(block);
    all = converted;
  }
  state.headers.lines.reserve(state.headers.lines.size() +
                              static_cast<size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find("\r\n", pos);
    std::string_view line =
        all.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? all.size() : end + 2;
    if (line.empty()) continue;
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    state.headers.lines.emplace_back(name, value);

    if (std::optional<Reserved> r = ReservedInFieldName(name, state.flags.async)) {
      ApplyReserved(settings, *r, value, state);
      continue;
    }
    TDWParams& params = EnsureParams(settings, state);
    auto param = std::make_unique<TJSONParam>(params.Encoding());
    param->SetParamName(name);  // kept in upper case
    param->SetObjectDirection(TObjectDirection::odIN);
    // The value: the line without each "Name:" in it, the first being its start.
    std::string_view raw = line;
    std::string stripped;
    if (colon != std::string_view::npos) {
      std::string_view needle = line.substr(0, colon + 1);
      if (line.find(needle, colon + 1) == std::string_view::npos) {
        raw = line.substr(colon + 1);
      } else {
        stripped = text::ReplaceAll(line, needle, "");
        raw = stripped;
      }
    }
    StoreValue(*param, text::TrimView(raw));
    params.Add(std::move(param));
  }
}

bool ReadBodyFlags(const ReaderSettings& settings, RequestState& state) {
  if (GetOrDelete(state) && !state.headers.lines.empty()) {
    if (state.params) TakeReserved(settings, *state.params, {false, true}, true, state);
    return false;
  }
  std::string previousEvent = state.uri.ServerEvent();
  if (state.params) TakeReserved(settings, *state.params, {true, false}, false, state);
  if (state.uri.ServerEvent().empty()) state.uri.SetServerEvent(previousEvent);
  return true;
}

void ReadBodyFields(const ReaderSettings& settings, RequestState& state, BodyFields which,
                    bool asyncAtStart) {
  const BodyShape shape = BodyShapeOf(state.headers);
  FieldReader reader(state.rawBody, shape.boundary);
  // Whether a field is reserved depends on the fields before it ("dwassyncexec" only while
  // the call is not yet asynchronous): the pass over the text fields replays that.
  bool async = which == BodyFields::kText ? asyncAtStart : state.flags.async;
  for (Field field; reader.Next(field);) {
    if (which != BodyFields::kText && IsBinaryList(field, shape.type)) {
      TDWParams& params = EnsureParams(settings, state);
      MemoryStream stream((std::string(field.value)));
      params.LoadFromStream(stream);
      TakeReserved(settings, params, {true, false}, false, state);
      async = state.flags.async;
      continue;
    }
    if (std::optional<Reserved> r = ReservedInFieldName(field.name, async)) {
      std::string converted;
      if (which != BodyFields::kText) {
        ApplyReserved(settings, *r, Utf8Of(field.value, converted), state);
        async = state.flags.async;
      } else if (*r == Reserved::kAsync) {
        async = StringToBoolean(text::TrimView(Utf8Of(field.value, converted)));
      }
      continue;
    }
    // The list is made (and the URL read) at the first ordinary field, whichever pass.
    TDWParams& params = EnsureParams(settings, state);
    if (which == BodyFields::kAllButText) continue;
    std::string_view name =
        text::TrimView(field.name).empty() ? std::string_view("undefined") : field.name;
    TJSONParam* param = params.GetRecName(name);
    std::unique_ptr<TJSONParam> created;
    if (!param) {
      created = std::make_unique<TJSONParam>(params.Encoding());
      created->SetObjectDirection(TObjectDirection::odIN);
      param = created.get();
    }
    param->SetParamName(name);  // kept in upper case
    StoreFieldValue(*param, field.value);
    if (created) params.Add(std::move(created));
  }
}

void ReadBody(const ReaderSettings& settings, RequestState& state) {
  if (ReadBodyFlags(settings, state)) ReadBodyFields(settings, state);
}

bool BodyFieldsHoldNoEnvelopeOrList(const RequestState& state) {
  const BodyShape shape = BodyShapeOf(state.headers);
  FieldReader reader(state.rawBody, shape.boundary);
  for (Field field; reader.Next(field);) {
    if (IsBinaryList(field, shape.type) || ContainsIgnoreCase(field.value, kEnvelopeMarker)) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::pipeline

/*
 * Builds a pooler command as an HTTP POST and turns the answer back into parameters a test can
 * query. The chained setters of a request fill one parameter list and one block of header text;
 * nothing is rendered until Build, which writes the list either as a form field per parameter or
 * as one binary field. Send ties the halves together: it builds, fetches and hands the raw
 * response to ReadReply along with the request's binary flag, since the reply has to be decoded in
 * the form that was asked for. The free functions at the end prepare parameter lists and dataset
 * lines that go in as values of such a request.
 */
#include "tests/pooler_client.h"

#include "formats/base64.h"
#include "formats/json_reader.h"
#include "formats/json_value.h"
#include "platform/error.h"

namespace velmora::testing {
namespace {

using formats::TObjectDirection;
using formats::TObjectValue;

constexpr char kBoundary[] = "----VelmoraPoolerClient7d3f";

// Name and value are copied in verbatim, with no escaping. The empty line before the value ends
// the part's own headers, and the line break after it belongs to the delimiter that follows.
std::string Part(const std::string& name, const std::string& value, bool binary) {
  std::string part = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
                     name + "\"\r\n";
  if (binary) {
    part += "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n";
  }
  return part + "\r\n" + value + "\r\n";
}

}  // namespace

PoolerRequest::PoolerRequest(std::string command) : command_(std::move(command)) {
  Pooler("TDM.DWPDB");
  formats::TJSONParam& error = Param("Error");
  error.SetAsBoolean(false);
  error.SetObjectDirection(TObjectDirection::odINOUT);
  formats::TJSONParam& message = Param("MessageError");
  message.SetAsString("");
  message.SetObjectDirection(TObjectDirection::odINOUT);
  // Only the direction is set here, so Result has no value until a test supplies one through Text.
  Param("Result").SetObjectDirection(TObjectDirection::odOUT);
  formats::TJSONParam& rows = Param("RowsAffected");
  rows.SetObjectValue(TObjectValue::ovInteger);
  rows.SetObjectDirection(TObjectDirection::odOUT);
}

// Finds or creates. Only a new parameter is made an input; one that exists keeps its direction
// here, which is how Text("Result", ...) can give an output parameter a starting value.
formats::TJSONParam& PoolerRequest::Param(const std::string& name) {
  if (formats::TJSONParam* p = params_->GetRecName(name)) return *p;
  formats::TJSONParam& p = params_->CreateParam(name);
  p.SetObjectDirection(TObjectDirection::odIN);
  return p;
}

PoolerRequest& PoolerRequest::Pooler(const std::string& name) { return Text("Pooler", name); }

PoolerRequest& PoolerRequest::Text(const std::string& name, const std::string& value) {
  Param(name).SetAsString(value);
  return *this;
}

PoolerRequest& PoolerRequest::Flag(const std::string& name, bool value) {
  Param(name).SetAsBoolean(value);
  return *this;
}

PoolerRequest& PoolerRequest::Params(formats::TDWParams& list) {
  return Text("Params", list.ToJSON());
}

PoolerRequest& PoolerRequest::Without(const std::string& name) {
  // Takes out a parameter the constructor added, so that a test can send a request lacking it.
  params_->Delete(params_->GetRecName(name));
  return *this;
}

PoolerRequest& PoolerRequest::Header(const std::string& name, const std::string& value) {
  // Lines are appended, not replaced: setting the same name twice sends the header twice.
  headers_ += name + ": " + value + "\r\n";
  return *this;
}

PoolerRequest& PoolerRequest::AccessTag(const std::string& tag) {
  // The tag travels in base64, so blanks at its end survive the header line.
  return Header("dwaccesstag", formats::EncodeStrings(tag));
}

PoolerRequest& PoolerRequest::ConnectionDefs(const pipeline::TConnectionDefs& definitions) {
  // The definitions travel as a value envelope holding their JSON object bare.
  formats::TJSONValue envelope;
  envelope.SetObjectValue(TObjectValue::ovObject);
  envelope.SetValue(Variant(definitions.ToJSON()), false);
  return Header("dwconnectiondefs", envelope.ToJSON());
}

PoolerRequest& PoolerRequest::Binary(bool binaryCompatible) {
  // The flag steers Build and Send on this side; the headers below tell the server the same thing.
  // Both are needed for the two ends to agree on the format.
  binary_ = true;
  Header("binaryrequest", "true");
  if (binaryCompatible) Header("binarycompatiblemode", "true");
  return *this;
}

std::string PoolerRequest::Build() const {
  std::string body;
  if (binary_) {
    MemoryStream stream;
    params_->SaveToStream(stream);
    body = Part("binarydata", stream.Bytes(), true);
  } else {
    // Fields go out in list order, each named after its parameter and holding the parameter's
    // whole envelope.
    for (size_t i = 0; i < params_->Count(); ++i) {
      formats::TJSONParam& p = *params_->GetRec(static_cast<int>(i));
      body += Part(p.ParamName(), p.ToJSON(), false);
    }
  }
  // The two dashes after the boundary mark the end of the multipart body.
  body += std::string("--") + kBoundary + "--\r\n";
  // The boundary named here must be the one Part writes, or the server finds no fields.
  std::string headers = BasicHeader() + headers_ +
                        "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n";
  return BuildRequest("POST", "/" + command_, headers, body);
}

PoolerReply Send(uint16_t port, const PoolerRequest& request) {
  return ReadReply(Fetch(port, request.Build()), request.IsBinary());
}

PoolerReply ReadReply(RawResponse raw, bool binary) {
  PoolerReply reply;
  reply.raw = std::move(raw);
  // Created before any early return, so the lookups of a reply work on a failed response too and
  // simply find nothing.
  reply.params = std::make_unique<formats::TDWParams>();
  // A 405 still carries a regular envelope: EchoPooler refuses names and tags that way. Other
  // statuses leave the parameters and the result text empty.
  if (reply.raw.status != 200 && reply.raw.status != 405) return reply;
  // A binary reply has no envelope around it, so result stays empty here.
  if (binary) {
    MemoryStream stream(reply.raw.body);
    reply.params->LoadFromStream(stream);
    return reply;
  }
  formats::TDWJSONObject object(reply.raw.body);
  std::string params = object.ValueAt(0).AsText();
  // The list is parsed without its outer brackets; "[]" becomes an empty text.
  if (params.size() >= 2 && params.front() == '[') {
    reply.params->FromJSON(std::string_view(params).substr(1, params.size() - 2));
  }
  // The result text as the server wrote it, between the reply's last brackets.
  const std::string& body = reply.raw.body;
  // Searched from the end because parameter texts come earlier in the body. The marker is 10
  // characters long and the reply closes with 2 more, hence the minimum of 12: a tail of marker, X
  // and the two closing characters gives a length of 13 - 2 - 10 = 1.
  size_t start = body.rfind("\"RESULT\":[");
  if (start != std::string::npos && body.size() >= start + 12) {
    reply.result = body.substr(start + 10, body.size() - 2 - (start + 10));
  }
  return reply;
}

// The pointer belongs to the reply's list and is null when the name is missing.
formats::TJSONParam* PoolerReply::Param(const std::string& name) const {
  return params->GetRecName(name);
}

std::string PoolerReply::Text(const std::string& name) const {
  formats::TJSONParam* p = Param(name);
  return p ? p->AsString() : "<absent>";
}

bool PoolerReply::Error() const {
  formats::TJSONParam* p = Param("Error");
  // A reply without an Error parameter counts as no error.
  return p && p->AsBoolean();
}

std::string PoolerReply::Message() const { return formats::DecodeStrings(Text("MessageError")); }

void AddText(formats::TDWParams& list, const std::string& name, const std::string& value) {
  list.CreateParam(name, value);
}

void AddInteger(formats::TDWParams& list, const std::string& name, int32_t value) {
  list.CreateParam(name).SetAsInteger(value);
}

void AddNull(formats::TDWParams& list, const std::string& name, formats::TObjectValue type) {
  // Setting a type and no value is what makes the entry a typed null.
  list.CreateParam(name).SetObjectValue(type);
}

std::string RequestLine(const std::string& sql, formats::TDWParams* params, bool binary,
                        bool binaryCompatible) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  // SQL and PARAMS are in base64, so quotes and line breaks in a statement need no JSON escaping.
  // Without a list, PARAMS is an empty text.
  return "{\"SQL\":\"" + formats::EncodeStrings(sql) + "\", \"PARAMS\":\"" +
         (params ? formats::EncodeStrings(params->ToJSON()) : std::string()) +
         "\", \"BinaryRequest\":" + flag(binary) + ", \"Metadata\":false" +
         ", \"BinaryCompatibleMode\":" + flag(binaryCompatible) + "}";
}

std::string RequestLines(const std::vector<std::string>& lines) {
  std::string joined;
  // The separator is left out while nothing has been joined yet; no lines at all give "[]".
  for (const std::string& line : lines) joined += (joined.empty() ? "" : ", ") + line;
  return "[" + joined + "]";
}

}  // namespace velmora::testing

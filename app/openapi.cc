/*
 * Builds the OpenAPI description of the HTTP service as one JSON text. OpenApiDocument reads the
 * events from a data module it creates, adds the hand-written table of pooler commands, and turns
 * each pair of path and method into an operation. Parts that several operations share are
 * collected in one components object, which is passed down by reference, filled while the paths
 * are built and attached to the document last; operations point into it with $ref. The small Json
 * class holds the tree and writes it in insertion order. The helpers in between translate
 * parameter types and directions into schemas, both for what a client sends and for the envelopes
 * that come back.
 */
#include "app/openapi.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/program.h"
#include "formats/enum_names.h"
#include "orders/dm.h"
#include "pipeline/server_events.h"
#include "platform/error.h"
#include "platform/text/strings.h"
#include "pooler/pooler_commands.h"

namespace velmora::app {
namespace {

using formats::TDWRoute;
using formats::TJsonMode;
using formats::TObjectDirection;
using formats::TObjectValue;
using pipeline::TDWEvent;
using pipeline::TDWParamMethod;

// A JSON value whose object members keep the order they were added in, so that the
// document's bytes depend only on the code that builds it.
class Json {
 public:
  // Outside the class, containers can be made only through these factories, because the
  // constructor that takes a Kind is private.
  static Json Object() { return Json(Kind::kObject); }
  static Json Array() { return Json(Kind::kArray); }
  static Json Null() { return Json(Kind::kNull); }
  // Without this overload a string literal would turn into a bool, since the built-in conversion
  // from pointer to bool wins over the one to std::string. The text must not be null.
  Json(const char* text) : kind_(Kind::kString), text_(text) {}             // NOLINT: reads as JSON
  Json(std::string text) : kind_(Kind::kString), text_(std::move(text)) {}  // NOLINT
  Json(bool b) : kind_(Kind::kBool), bool_(b) {}                            // NOLINT
  Json(int n) : kind_(Kind::kInt), int_(n) {}                               // NOLINT

  // The member `key` of an object, added (null) when missing; a null becomes an object.
  Json& operator[](std::string_view key) {
    // Lets a chain such as shared["requestBodies"].Set(...) work on a member that does not exist
    // yet: the lookup adds it as null, and the Set that follows makes it an object. Call this on
    // an object or a null only; an array has no keys, so its values would no longer match them.
    if (kind_ == Kind::kNull) kind_ = Kind::kObject;
    // A linear search, which keeps insertion order without a second index. Keys are compared
    // exactly, letter case included.
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return values_[i];
    }
    // The key and its value are added together, because keys_[i] must name values_[i] for every
    // member of an object.
    keys_.emplace_back(key);
    values_.push_back(Null());
    // The reference points into the vector, so it holds only until another member is added to this
    // same object.
    return values_.back();
  }
  // Adds the member or replaces the one already there; a replaced member keeps its old place in
  // the output. Shared components rely on this: they are set again for each method and still
  // appear once.
  Json& Set(std::string_view key, Json value) {
    (*this)[key] = std::move(value);
    // Returning the object allows chains that start from a temporary. The result is an lvalue, so
    // a function that returns such a chain copies the tree before the temporary goes away.
    return *this;
  }
  // For arrays only: a value pushed into an object would have no key, and Write reads keys_ at the
  // same index.
  Json& Push(Json value) {
    values_.push_back(std::move(value));
    return *this;
  }
  // Counts members or elements only, so null, boolean, number and string values are empty too, as
  // is a container whose content was moved away.
  bool Empty() const { return values_.empty(); }
  size_t Size() const { return values_.size(); }
  // Returns a copy, so the caller may go on to overwrite or move the container.
  Json First() const { return values_.front(); }  // REQUIRES: !Empty()

  // Appends this value to `out`. The caller has already written the blanks before it; `indent` is
  // the depth of the line the value starts on, used for the closing bracket, while members stand
  // two blanks deeper. An object with a = 1 at indent 0 gives "{", then "  "a": 1", then "}", each
  // on its own line.
  void Write(std::string& out, int indent) const {
    switch (kind_) {
      case Kind::kNull:
        out += "null";
        return;
      case Kind::kBool:
        out += bool_ ? "true" : "false";
        return;
      case Kind::kInt:
        out += std::to_string(int_);
        return;
      case Kind::kString:
        WriteString(out, text_);
        return;
      case Kind::kArray:
      case Kind::kObject:
        break;
    }
    const bool object = kind_ == Kind::kObject;
    // An empty container stays on one line as {} or []. The empty lists under security and
    // basicAuth come out this way.
    if (values_.empty()) {
      out += object ? "{}" : "[]";
      return;
    }
    out += object ? "{\n" : "[\n";
    const std::string pad(static_cast<size_t>(indent + 2), ' ');
    for (size_t i = 0; i < values_.size(); ++i) {
      out += pad;
      if (object) {
        WriteString(out, keys_[i]);
        out += ": ";
      }
      values_[i].Write(out, indent + 2);
      // The comma goes after each element but the last, as JSON allows no trailing comma.
      out += i + 1 < values_.size() ? ",\n" : "\n";
    }
    out.append(static_cast<size_t>(indent), ' ');
    out += object ? "}" : "]";
  }

 private:
  enum class Kind { kNull, kBool, kInt, kString, kArray, kObject };
  explicit Json(Kind kind) : kind_(kind) {}

  // Quotes and escapes a text as JSON requires: the quote, the backslash and control characters
  // below 0x20. Bytes from 0x80 up pass unchanged, so the text has to be UTF-8 already for the
  // document to be valid JSON.
  static void WriteString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : s) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
          // count as below 0x20 and be escaped wrongly.
          if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += kHex[(c >> 4) & 0xf];
            out += kHex[c & 0xf];
          } else {
            out += c;
          }
      }
    }
    out += '"';
  }

  // Decides which of the members below counts: text_ for a string, bool_ and int_ for their kinds,
  // values_ for arrays and objects. The others keep their defaults.
  Kind kind_;
  std::string text_;
  bool bool_ = false;
  int int_ = 0;
  std::vector<std::string> keys_;  // objects only, one per value
  std::vector<Json> values_;
};

// An object with $ref alone. The target is found by name in the finished document, so it may be
// added after the reference to it.
Json Ref(std::string_view where) { return Json::Object().Set("$ref", std::string(where)); }

// A JSON array of texts, for required, enum and tags, and for a type that allows several kinds of
// value.
Json Strings(std::initializer_list<const char*> items) {
  Json a = Json::Array();
  for (const char* s : items) a.Push(s);
  return a;
}

// The methods an event accepts, in the order the dispatch names them when it refuses one.
constexpr std::pair<TDWRoute, const char*> kRoutes[] = {{TDWRoute::crGet, "get"},
                                                        {TDWRoute::crPost, "post"},
                                                        {TDWRoute::crPut, "put"},
                                                        {TDWRoute::crPatch, "patch"},
                                                        {TDWRoute::crDelete, "delete"}};

// The lower-case method names under which the event's operations stand in its path item. An event
// with no route gives an empty list, and with it an empty path item.
std::vector<const char*> AcceptedMethods(const pipeline::TDWRoutes& routes) {
  std::vector<const char*> methods;
  for (const auto& [route, method] : kRoutes) {
    // crAll stands for the five methods of kRoutes, whatever other routes the set holds.
    if (routes.Contains(TDWRoute::crAll) || routes.Contains(route)) methods.push_back(method);
  }
  return methods;
}

// "GET, POST" as the refusal's text lists them.
std::string RefusalList(const pipeline::TDWRoutes& routes) {
  // Looks at the single routes only and not at crAll. That is enough because EventOperation asks
  // for this list only when fewer than five methods are accepted, which crAll rules out.
  std::string list;
  for (const auto& [route, method] : kRoutes) {
    if (!routes.Contains(route)) continue;
    if (!list.empty()) list += ", ";
    list += text::UpperAscii(method);
  }
  return list;
}

bool ReadsBody(std::string_view method) {
  // GET and DELETE requests carry headers, and then their body fields are not read.
  return method == "post" || method == "put" || method == "patch";
}

// Written as "not the other one", so an odINOUT parameter passes both this test and IsOutput: it
// is listed among the inputs and again in the reply's envelopes.
bool IsInput(TObjectDirection d) { return d != TObjectDirection::odOUT; }
bool IsOutput(TObjectDirection d) { return d != TObjectDirection::odIN; }

// The types that travel as a date number. A new date type must be added here, or both schema
// functions describe it as plain text.
bool IsDate(TObjectValue v) {
  return v == TObjectValue::ovDate || v == TObjectValue::ovTime || v == TObjectValue::ovDateTime ||
         v == TObjectValue::ovTimeStamp;
}
// The types whose value is raw bytes and therefore travels in base64, whatever the parameter's
// Encoded flag says.
bool IsStream(TObjectValue v) {
  return v == TObjectValue::ovStream || v == TObjectValue::ovBlob || v == TObjectValue::ovBytes ||
         v == TObjectValue::ovVarBytes;
}
// The types shown as whole numbers. Types in none of the three groups, other than ovBoolean, fall
// through to text in InputSchema and EnvelopeValueSchema.
bool IsInteger(TObjectValue v) {
  return v == TObjectValue::ovInteger || v == TObjectValue::ovSmallint ||
         v == TObjectValue::ovWord || v == TObjectValue::ovLargeint ||
         v == TObjectValue::ovLongWord || v == TObjectValue::ovShortint ||
         v == TObjectValue::ovAutoInc;
}

// A fragment without capital or full stop, because it is set into the middle of two different
// sentences. As an example of the number, 1 January 1900 00:00 is two days after the start: 2 *
// 86400000 = 172800000.
constexpr char kDateNumber[] =
    "a date number: whole milliseconds since 30 December 1899 00:00, the server's local time";

// The value of an input as a query item or a form field carries it: plain text, which the
// service reads by the declared type.
Json InputSchema(TObjectValue v) {
  Json s = Json::Object();
  if (IsInteger(v)) {
    s.Set("type", "integer");
  } else if (v == TObjectValue::ovBoolean) {
    // The client sends the word true or false as text, so the schema is a string with two values
    // and not a JSON boolean. In a reply's envelope the same type is a real boolean.
    s.Set("type", "string").Set("enum", Strings({"true", "false"}));
  } else if (IsDate(v)) {
    // A date goes in as a bare integer but comes back as a string of digits; compare the date
    // branch of EnvelopeValueSchema.
    s.Set("type", "integer").Set("description", std::string("As ") + kDateNumber + ".");
  } else if (IsStream(v)) {
    s.Set("type", "string")
        .Set("contentEncoding", "base64")
        .Set("description", "The bytes in base64.");
  } else {
    s.Set("type", "string");
  }
  return s;
}

// The value under the parameter's name in an envelope of a reply.
Json EnvelopeValueSchema(TObjectValue v, bool encoded) {
  // Each branch also admits null, for a parameter without a value. A list of types with "null" in
  // it is the OpenAPI 3.1 form, taken from JSON Schema.
  Json s = Json::Object();
  if (IsInteger(v)) {
    s.Set("type", Strings({"integer", "null"}));
  } else if (v == TObjectValue::ovBoolean) {
    s.Set("type", Strings({"boolean", "null"}));
  } else if (IsDate(v)) {
    s.Set("type", Strings({"string", "null"}))
        .Set("description", std::string("The decimal text of ") + kDateNumber + ".");
  } else if (IsStream(v)) {
    s.Set("type", Strings({"string", "null"}))
        .Set("contentEncoding", "base64")
        .Set("description", "The bytes in base64.");
  } else if (encoded) {
    // Reached only by types that none of the branches above caught, so `encoded` changes nothing
    // for integers, booleans, dates and streams.
    s.Set("type", Strings({"string", "null"}))
        .Set("contentEncoding", "base64")
        .Set("description", "Base64 of the text's UTF-8 bytes.");
  } else {
    // Fractional numbers end here too when they are not encoded: with D as the decimal separator,
    // 12D5 is no JSON number and has to be a string.
    s.Set("type", Strings({"string", "null"}));
  }
  return s;
}

// The envelope of one output parameter as the reply's PARAMS list holds it: the five keys
// in this order. A parameter the service created is named in upper case; one the client
// sent as an envelope keeps that envelope's name in lower case, and its direction and
// encoding flag (`clientTags`).
Json EnvelopeSchema(const std::string& key, TObjectDirection direction, TObjectValue type,
                    bool encoded, bool clientTags = false) {
  Json props = Json::Object();
  props.Set("ObjectType", Json::Object().Set("const", "toParam"));
  if (clientTags) {
    // The direction is the one the client wrote in its own envelope, so either of the two that
    // come back is possible and the `direction` argument has no effect.
    props.Set("Direction", Json::Object().Set("enum", Strings({"odOUT", "odINOUT"})));
  } else {
    props.Set("Direction", Json::Object().Set("const", formats::GetDirectionName(direction)));
  }
  // For a text in a client's envelope the Encoded flag is the client's choice, so neither the flag
  // nor the form of the value can be fixed. Other types keep the flag given by the caller.
  const bool clientText = clientTags && type == TObjectValue::ovString;
  if (clientText) {
    props.Set("Encoded", Json::Object().Set("enum", Strings({"true", "false"})));
  } else {
    // The flag is the text "true" or "false" and not a JSON boolean; the const char* overload of
    // Json keeps it a string.
    props.Set("Encoded", Json::Object().Set("const", encoded ? "true" : "false"));
  }
  props.Set("ValueType", Json::Object().Set("const", formats::GetValueType(type)));
  if (clientText) {
    props.Set(
        key, Json::Object()
                 .Set("type", Strings({"string", "null"}))
                 .Set("description", "Base64 of the text's UTF-8 bytes when Encoded is \"true\"."));
  } else {
    props.Set(key, EnvelopeValueSchema(type, encoded));
  }
  Json required = Json::Array();
  // The four tags are listed first and the parameter's own name last, which is also the order of
  // the properties. A reader of envelopes goes by position, so the order tells the client
  // something.
  for (const char* k : {"ObjectType", "Direction", "Encoded", "ValueType"}) required.Push(k);
  required.Push(key);
  return Json::Object()
      .Set("type", "object")
      .Set("title", key)
      .Set("required", std::move(required))
      .Set("properties", std::move(props));
}

// The reply of the enveloped JSON mode: the output parameters and the result text.
Json EnvelopeReplySchema(Json envelopes) {
  // PARAMS holds a single null when nothing comes back, so with no envelopes the element's type is
  // null and not an empty schema.
  Json items = Json::Object();
  if (envelopes.Empty()) {
    items.Set("type", "null");
  } else if (envelopes.Size() == 1) {
    // A single envelope is used as it is; anyOf with one entry would say the same with one more
    // level.
    items = envelopes.First();
  } else {
    // The list's elements differ from each other, so each may match any one of the schemas. The
    // order of the envelopes is given in the description only.
    items.Set("anyOf", std::move(envelopes));
  }
  return Json::Object()
      .Set("type", "object")
      .Set("required", Strings({"PARAMS", "RESULT"}))
      .Set("properties",
           Json::Object()
               .Set("PARAMS",
                    Json::Object()
                        .Set("type", "array")
                        .Set("description",
                             "The output and in-out parameters in their envelopes, in list "
                             "order; [null] when there is none. A parameter the client sent "
                             "as plain text is an input and is missing here.")
                        .Set("items", std::move(items)))
               .Set("RESULT", Json::Object()
                                  .Set("type", "array")
                                  .Set("minItems", 1)
                                  .Set("maxItems", 1)
                                  .Set("description",
                                       "The result text: the OK object when the handler "
                                       "leaves it empty, else the handler's JSON or its "
                                       "text in double quotes.")
                                  .Set("items", Json::Object())));
}

// A response with one content type. Callers that need headers or a second content type add them to
// the object returned, as Components does for TooManyLogins and HandlerError.
Json Response(std::string description, std::string contentType, Json schema) {
  return Json::Object()
      .Set("description", std::move(description))
      .Set("content",
           Json::Object().Set(contentType, Json::Object().Set("schema", std::move(schema))));
}

// For replies whose body is one fixed text: const makes the schema accept exactly that text.
Json PlainText(std::string description, std::string text) {
  return Response(std::move(description), "text/plain",
                  Json::Object().Set("type", "string").Set("const", std::move(text)));
}

// The replies every event and command may get besides its own.
void AddCommonResponses(Json& responses, bool readsBody, bool needsCredentials = true) {
  // These are references into the components made by Components, so a name used here must exist
  // there. An event that needs no authorization gets no 401.
  if (needsCredentials) responses.Set("401", Ref("#/components/responses/Unauthorized"));
  responses.Set("403", Ref("#/components/responses/CrossSiteRefused"));
  if (readsBody) responses.Set("413", Ref("#/components/responses/PayloadTooLarge"));
  responses.Set("414", Ref("#/components/responses/UriTooLong"));
  responses.Set("429", Ref("#/components/responses/TooManyLogins"));
  responses.Set("503", Ref("#/components/responses/ServiceUnavailable"));
}

// ---- Events ----

struct EventSource {
  std::string component;      // "DWSEV"
  std::string fullComponent;  // "TDM.DWSEV"
  // Borrowed from the data module that Catalogue was given; they are valid only while that module
  // lives.
  std::vector<const TDWEvent*> events;
};

Json EventParameterDescription(const TDWParamMethod& p) {
  // For an encoded parameter with direction odIN, type ovString and default abc the text reads
  // "Declared odIN, ovString, encoded. Default: abc." An empty default is left out, so it looks
  // the same as having none.
  std::string d = std::string("Declared ") + formats::GetDirectionName(p.ObjectDirection) + ", " +
                  formats::GetValueType(p.ObjectValue) +
                  (p.Encoded ? ", encoded" : ", not encoded") + ".";
  if (!p.DefaultValue.empty()) d += " Default: " + p.DefaultValue + ".";
  return d;
}

// What the event's operations share goes to `shared` (the document's components) once, and
// each operation refers to it.
Json EventOperation(const EventSource& source, const TDWEvent& e, const char* method,
                    bool inComponent, Json& shared) {
  // Runs once for each accepted method, first for the short path and then for the one with the
  // list's name. What goes to `shared` depends on the event alone, so later runs write the same
  // content over the first.
  Json op = Json::Object();
  op.Set("tags", Strings({"events"}));
  // Operation ids must be unique in an OpenAPI document. The list's name in front tells the two
  // paths of an event apart and the method at the end tells the operations of one path apart:
  // GetNumPed.get and DWSEV.GetNumPed.get.
  op.Set("operationId",
         (inComponent ? source.component + "." : std::string()) + e.EventName + "." + method);
  op.Set("summary", e.EventName);
  const bool pure = e.JsonMode == TJsonMode::jmPureJSON;
  // Any one of the three handlers counts. Without one, a pure JSON event can only answer the fixed
  // OK text, which selects the schema further down.
  const bool handled = e.OnReplyEvent || e.OnReplyEventByType || e.OnDataModuleReply;
  std::string description = "JSON mode " + formats::GetJSONModeName(e.JsonMode) + ". ";
  description +=
      handled ? "Answered by its handler." : "No handler: answered by the service alone.";
  const std::vector<const char*> methods = AcceptedMethods(e.Routes);
  // The refusal is described only when some method is refused. With the routes crGet and crPost
  // two of five are accepted, and the text ends "Acceptable HTTP methods: GET, POST".
  if (methods.size() < std::size(kRoutes)) {
    description +=
        " Any other method is refused with 403 and the text \"Request rejected. "
        "Acceptable HTTP methods: " +
        RefusalList(e.Routes) + "\"; HEAD and OPTIONS count as GET.";
  }
  op.Set("description", description);
  // An empty list on the operation overrides the document's basicAuth requirement and means that
  // no credentials are asked for. Leaving the key out would inherit the requirement.
  if (!e.NeedAuthorization) op.Set("security", Json::Array());

  Json params = Json::Array();
  // Each variable in a path template needs its parameter, so the reference goes with the
  // {component} path only.
  if (inComponent) params.Push(Ref("#/components/parameters/component"));
  Json formProps = Json::Object();
  // Each input is described twice: as a query item, offered with every method, and as a form
  // field, used only if the method reads a body.
  for (const TDWParamMethod& p : e.DWParams.Items()) {
    if (!IsInput(p.ObjectDirection)) continue;
    // The event's name is part of the key because two events may have inputs of the same name with
    // different types.
    const std::string key = "Event." + e.EventName + "." + p.ParamName;
    shared["parameters"].Set(key, Json::Object()
                                      .Set("name", p.ParamName)
                                      .Set("in", "query")
                                      .Set("required", false)
                                      .Set("description", EventParameterDescription(p))
                                      .Set("schema", InputSchema(p.ObjectValue)));
    params.Push(Ref("#/components/parameters/" + key));
    Json field = InputSchema(p.ObjectValue);
    // Set replaces a description that InputSchema has given; the query form keeps both, as there
    // the parameter and its schema have one each.
    field.Set("description", EventParameterDescription(p));
    formProps.Set(p.ParamName, std::move(field));
  }
  if (!params.Empty()) op.Set("parameters", std::move(params));
  // Worked out before formProps is moved into the request body, because AddCommonResponses needs
  // the answer after that. An event without inputs documents no body, even for POST.
  const bool body = ReadsBody(method) && !formProps.Empty();
  if (body) {
    op.Set("requestBody", Ref("#/components/requestBodies/Event." + e.EventName));
    // One body for the event's POST, PUT and PATCH. The first use creates requestBodies, which
    // Components leaves out.
    shared["requestBodies"].Set(
        "Event." + e.EventName,
        Json::Object()
            .Set("required", false)
            .Set("description",
                 "The inputs as form fields (they win over query items of the same name). "
                 "A field's value is plain text, or a parameter envelope.")
            .Set("content",
                 Json::Object().Set(
                     "multipart/form-data",
                     Json::Object().Set("schema", Json::Object()
                                                      .Set("type", "object")
                                                      .Set("properties", std::move(formProps))))));
  }

  Json responses = Json::Object();
  if (pure) {
    // A handler may write any JSON, so its schema sets no type; without a handler the reply is
    // always the same OK object.
    Json schema = handled ? Json::Object().Set("description", "The handler's JSON text.")
                          : Ref("#/components/schemas/OkResult");
    shared["responses"].Set(
        "Event." + e.EventName,
        Response(handled ? "The handler's reply text, as it wrote it." : "The OK text.",
                 "application/json", std::move(schema)));
  } else {
    Json envelopes = Json::Array();
    for (const TDWParamMethod& p : e.DWParams.Items()) {
      if (!IsOutput(p.ObjectDirection)) continue;
      // The name is in upper case because the service made this parameter itself. Envelopes that
      // the client sent go through CommandOutputEnvelope, in lower case.
      envelopes.Push(EnvelopeSchema(text::UpperAscii(p.ParamName), p.ObjectDirection, p.ObjectValue,
                                    p.Encoded));
    }
    shared["responses"].Set("Event." + e.EventName,
                            Response("The output parameters and the result.", "application/json",
                                     EnvelopeReplySchema(std::move(envelopes))));
  }
  responses.Set("200", Ref("#/components/responses/Event." + e.EventName));
  AddCommonResponses(responses, body, e.NeedAuthorization);
  // Only the path with a list name can miss: the variable may hold the name of some other list.
  if (inComponent) responses.Set("404", Ref("#/components/responses/EventNotFound"));
  responses.Set("500", Ref("#/components/responses/HandlerError"));
  op.Set("responses", std::move(responses));
  return op;
}

// Collects the events of the data module's server-event list without copying them. If no component
// is such a list, the names stay empty and there are no events, so only the GETEVENTS paths and
// the commands are documented.
EventSource Catalogue(const orders::TDM& dm) {
  EventSource source;
  for (const auto& component : dm.Components()) {
    auto* events = component->AsServerEvents();
    // Components of other kinds give null here and are passed over.
    if (!events) continue;
    source.component = events->Name();
    source.fullComponent = dm.ClassName() + "." + events->Name();
    for (const auto& e : events->Events.Items()) source.events.push_back(e.get());
    break;  // the data module has one server-event list
  }
  return source;
}

// ---- Pooler commands ----

struct CommandInput {
  // These are plain pointers that nobody frees, so they have to point to literals or other static
  // text.
  const char* name;
  bool required;
  const char* description;
};

// One pooler command. A name that stands in both inputs and outputs is an in-out parameter and is
// documented as an envelope; the two spellings must agree in letter case, or the parameter appears
// twice.
struct CommandDoc {
  const char* name;
  const char* summary;
  // In the order the operation lists them.
  std::vector<CommandInput> inputs;
  std::vector<const char*> outputs;
};

constexpr char kPoolerIn[] =
    "The pooler's full name, letter case ignored: TDM.DWPDB. An unknown name changes nothing "
    "and the reply reads OK.";
constexpr char kErrorIn[] =
    "Sent false, as an in-out envelope, so that it comes back with the outcome. Missing: 500.";
constexpr char kMessageIn[] =
    "Sent empty, as an in-out envelope, so that it comes back with the failure's message. "
    "Missing: 500.";
constexpr char kParamsIn[] =
    "The statement's parameters: the text of a parameter list, its envelopes joined by \", \".";

// The table of documented commands, kept by hand. CheckCommands refuses a name the pooler does not
// know, but summaries, inputs and outputs are checked by nothing and have to follow the commands'
// code.
std::vector<CommandDoc> PoolerCommandDocs() {
  const CommandInput pooler{"Pooler", true, kPoolerIn};
  const CommandInput error{"Error", true, kErrorIn};
  const CommandInput message{"MessageError", true, kMessageIn};
  const CommandInput sql{"SQL", true, "The SQL statement."};
  const CommandInput execute{"Execute", true,
                             "true to execute the statement, false to open its rows. Missing: "
                             "500."};
  const CommandInput params{"Params", false, kParamsIn};
  const CommandInput table{"dwtablename", true, "The table's name. Missing: 500."};
  const CommandInput massive{"Massive", true, "The update batch (massive buffer JSON)."};
  const CommandInput cache{"MassiveCache", true, "The cache of update batches."};
  const CommandInput sqlCache{"MassiveSQLCache", true, "The cache of SQL statements."};
  const CommandInput tableName{"TableName", true, "The table's name."};
  const CommandInput lines{"LinesDataset", true, "The statements of the datasets to open."};
  // The two usual sets of outputs; they differ only in RowsAffected, which the commands that run a
  // statement or a batch with a row count give back.
  const std::vector<const char*> four = {"Error", "MessageError", "RowsAffected", "Result"};
  const std::vector<const char*> three = {"Error", "MessageError", "Result"};
  // The order here is the order of the paths. The two lists at the top are the only entries
  // without inputs, and CommandOperation treats that as a case of its own.
  return {
      {"GetPoolerList", "The poolers the access tag may use, joined by \"|\".", {}, {"Result"}},
      {"GetServerEventsList",
       "The server-event lists the access tag may use, joined by \"|\".",
       {},
       {"Result"}},
      {"EchoPooler",
       "The caller's address as the server sees it. The pooler's name must match exactly; "
       "otherwise 405.",
       {{"Pooler", false, "The pooler's full name, exactly: TDM.DWPDB."}},
       {"Result"}},
      {"ExecuteCommandPureJSON",
       "Runs one SQL statement; its rows in Result.",
       {pooler, sql, execute, error, message},
       four},
      {"ExecuteCommandPureJSONTB",
       "Opens a whole table; its rows in Result.",
       {pooler, table, error, message},
       four},
      {"ExecuteCommandJSON",
       "Runs one SQL statement with parameters; its rows in Result.",
       {pooler, sql, params, execute, error, message},
       four},
      {"ExecuteCommandJSONTB",
       "Opens a whole table with parameters; its rows in Result.",
       {pooler, table, params, error, message},
       four},
      {"ApplyUpdates",
       "Applies an update batch of rows.",
       {pooler, massive, {"SQL", false, "A statement run with the batch."}, params, error, message},
       four},
      {"ApplyUpdatesTB",
       "Applies an update batch to the table it names (an SQL text sent along is not used).",
       {pooler, massive, params, error, message},
       four},
      {"ApplyUpdates_MassiveCache",
       "Applies a cache of update batches.",
       {pooler, cache, error, message},
       three},
      {"ApplyUpdates_MassiveCacheTB",
       "Applies a cache of update batches to their tables.",
       {pooler, cache, error, message},
       three},
      {"ProcessMassiveSQLCache",
       "Runs a cache of SQL statements.",
       {pooler, sqlCache, error, message},
       three},
      {"GetTableNames",
       "The database's table names, each followed by CR LF.",
       {pooler, error, message},
       three},
      {"GetFieldNames",
       "A table's field names, each followed by CR LF.",
       {pooler, tableName, error, message},
       three},
      {"GetKeyFieldNames",
       "A table's key field names, each followed by CR LF.",
       {pooler, tableName, error, message},
       three},
      {"InsertMySQLReturnID_PARAMS",
       "Runs an insert and returns the generated key (-1: none).",
       {pooler, sql, params, error, message},
       three},
      {"InsertMySQLReturnID",
       "Runs an insert and returns the generated key (-1: none).",
       {pooler, sql, params, error, message},
       three},
      {"OpenDatasets", "Opens several datasets at once.", {pooler, lines, error, message}, three},
  };
}

// How an output of a command comes back: as the envelope the client sent for it, under
// its name in lower case.
Json CommandOutputEnvelope(std::string_view name) {
  // MessageError, for example, comes back as messageerror.
  const std::string key = text::LowerAscii(name);
  // The choice goes by the exact names used in PoolerCommandDocs. As the last argument is true,
  // the directions passed here do not reach the schema, which allows odOUT and odINOUT alike; type
  // and encoding do matter for Error and RowsAffected.
  if (name == "Error") {
    return EnvelopeSchema(key, TObjectDirection::odINOUT, TObjectValue::ovBoolean, false, true);
  }
  if (name == "RowsAffected") {
    return EnvelopeSchema(key, TObjectDirection::odOUT, TObjectValue::ovInteger, false, true);
  }
  return EnvelopeSchema(key, TObjectDirection::odOUT, TObjectValue::ovString, true, true);
}

// The envelope a client sends for an output it wants back.
std::string RequestEnvelope(std::string_view name) {
  // Error and MessageError are inputs of the commands as well, so they go in-out; RowsAffected and
  // Result are only asked for.
  std::string direction = name == "Error" || name == "MessageError" ? "odINOUT" : "odOUT";
  std::string type = name == "Error"          ? "ovBoolean"
                     : name == "RowsAffected" ? "ovInteger"
                                              : "ovString";
  // The value is JSON source: a bare false or 0, and a pair of quotes for an empty text, whose
  // base64 is empty too.
  std::string value = name == "Error" ? "false" : name == "RowsAffected" ? "0" : "\"\"";
  std::string encoded = type == "ovString" ? "true" : "false";
  // Envelopes are read by position, so the order of the keys and the blank after each comma are
  // part of the format. RowsAffected gives {"ObjectType":"toParam", "Direction":"odOUT",
  // "Encoded":"false", "ValueType":"ovInteger", "RowsAffected":0}.
  return "{\"ObjectType\":\"toParam\", \"Direction\":\"" + direction + "\", \"Encoded\":\"" +
         encoded + "\", \"ValueType\":\"" + type + "\", \"" + std::string(name) + "\":" + value +
         "}";
}

// Describes one command under one method. With a body each parameter becomes a form field; without
// one, plain inputs become query items and envelopes become headers. Components shared by the
// methods are written again each time with the same content.
Json CommandOperation(const CommandDoc& c, const char* method, Json& shared) {
  Json op = Json::Object();
  op.Set("tags", Strings({"pooler"}));
  op.Set("operationId", std::string(c.name) + "." + method);
  op.Set("summary", c.name);
  op.Set("description",
         std::string(c.summary) +
             " The reply's RESULT is OK, or NOK when Error comes back true; the status stays "
             "200 either way.");
  const bool body = ReadsBody(method);
  Json params = Json::Array();
  Json formProps = Json::Object();
  Json required = Json::Array();
  // Tells an in-out parameter from a plain input. Comparing through string_view compares the text;
  // == on two const char* would compare addresses.
  auto isOutput = [&c](std::string_view name) {
    for (const char* o : c.outputs) {
      if (name == o) return true;
    }
    return false;
  };
  for (const CommandInput& in : c.inputs) {
    const bool envelope = isOutput(in.name);
    // Each input is a string on the wire, even Execute or an envelope: the envelope is JSON text
    // inside a field or header.
    Json schema = Json::Object().Set("type", "string");
    // The example shows the full envelope, as its exact layout cannot be told from a string type.
    // In OpenAPI 3.1 a schema's examples is an array, even for one.
    if (envelope) schema.Set("examples", Json::Array().Push(RequestEnvelope(in.name)));
    if (body) {
      schema.Set("description", in.description);
      formProps.Set(in.name, std::move(schema));
      // In a form schema the required names stand in one list beside the properties, while a query
      // item or header carries its own flag.
      if (in.required) required.Push(in.name);
    } else {
      // Without a body an envelope travels as a header of the parameter's name.
      params.Push(Json::Object()
                      .Set("name", in.name)
                      .Set("in", envelope ? "header" : "query")
                      .Set("required", in.required)
                      .Set("description", in.description)
                      .Set("schema", std::move(schema)));
    }
  }
  // Adds the outputs that are not inputs too. For ExecuteCommandPureJSON, Error and MessageError
  // were listed above, so only RowsAffected and Result are added here. They are optional: a client
  // sends them just to get them back.
  for (const char* out : c.outputs) {
    bool sent = false;
    for (const CommandInput& in : c.inputs) sent = sent || std::string_view(in.name) == out;
    if (sent) continue;
    std::string description =
        std::string("Sent as an output envelope, so that ") + out + " comes back in the reply.";
    Json schema = Json::Object()
                      .Set("type", "string")
                      .Set("examples", Json::Array().Push(RequestEnvelope(out)));
    if (body) {
      schema.Set("description", description);
      formProps.Set(out, std::move(schema));
    } else {
      params.Push(Json::Object()
                      .Set("name", out)
                      .Set("in", "header")
                      .Set("required", false)
                      .Set("description", description)
                      .Set("schema", std::move(schema)));
    }
  }
  // Only one of the two collections is ever filled, depending on `body`, so an operation has
  // either parameters or a request body.
  if (!params.Empty()) op.Set("parameters", std::move(params));
  if (body && !formProps.Empty()) {
    Json schema = Json::Object().Set("type", "object");
    // The key is left out when no input is required, as for the two lists and EchoPooler.
    if (!required.Empty()) schema.Set("required", std::move(required));
    schema.Set("properties", std::move(formProps));
    op.Set("requestBody", Ref(std::string("#/components/requestBodies/Command.") + c.name));
    // The prefix Command. keeps these names apart from the events' own, which begin with Event.
    shared["requestBodies"].Set(
        std::string("Command.") + c.name,
        Json::Object()
            .Set("required", !c.inputs.empty())
            .Set("content", Json::Object().Set("multipart/form-data",
                                               Json::Object().Set("schema", std::move(schema)))));
  }
  Json envelopes = Json::Array();
  for (const char* out : c.outputs) envelopes.Push(CommandOutputEnvelope(out));
  // These two commands can answer in two ways: with the client's own envelope, named result, or
  // with one the service makes, named RESULT. Two envelopes turn the items into an anyOf.
  if (c.inputs.empty()) {
    // The lists create Result when the request lacks it.
    envelopes.Push(EnvelopeSchema("RESULT", TObjectDirection::odOUT, TObjectValue::ovString, true));
  }
  Json responses = Json::Object();
  shared["responses"].Set(std::string("Command.") + c.name,
                          Response("The outputs and the result (OK or NOK).", "application/json",
                                   EnvelopeReplySchema(std::move(envelopes))));
  responses.Set("200", Ref(std::string("#/components/responses/Command.") + c.name));
  AddCommonResponses(responses, body && !formProps.Empty());
  // The only command with a status of its own for a wrong pooler; the others take an unknown name
  // and still answer 200, as the description of Pooler says.
  if (std::string_view(c.name) == "EchoPooler") {
    responses.Set("405",
                  Response("No pooler of that exact name, or its access tag differs: RESULT "
                           "holds {\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid Pooler Name...\"} "
                           "or {\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid Access tag...\"}.",
                           "application/json", Ref("#/components/schemas/EnvelopeReply")));
  }
  responses.Set("500", Ref("#/components/responses/InternalError"));
  op.Set("responses", std::move(responses));
  return op;
}

// ---- The event list ----

Json EventListOperation(const char* method, bool inComponent, const std::string& component) {
  // The catalogue request is no event of the data module, so it has no entry in the event list and
  // its operation is written out here. It differs between methods only in its id.
  Json op = Json::Object();
  op.Set("tags", Strings({"events"}));
  // Gives GETEVENTS.get for the short path and DWSEV.GETEVENTS.get for the other, so the ids stay
  // unique.
  op.Set("operationId", (inComponent ? component + "." : std::string()) + "GETEVENTS." + method);
  op.Set("summary", "GETEVENTS");
  op.Set("description",
         "The event catalogue: Result holds, base64-encoded, the text "
         "[{\"serverevents\":[...]}] with each event's eventname, jsonmode, params "
         "(typeobject, objectdirection, objectvalue, paramname, encoded, default in base64), "
         "needauth and onlypredefparams, every value a string.");
  if (inComponent)
    op.Set("parameters", Json::Array().Push(Ref("#/components/parameters/component")));
  // The names are in upper case and the tags fixed, because the service creates these three
  // parameters itself.
  Json envelopes = Json::Array();
  envelopes.Push(EnvelopeSchema("ERROR", TObjectDirection::odOUT, TObjectValue::ovBoolean, false));
  envelopes.Push(
      EnvelopeSchema("MESSAGEERROR", TObjectDirection::odOUT, TObjectValue::ovString, true));
  envelopes.Push(EnvelopeSchema("RESULT", TObjectDirection::odOUT, TObjectValue::ovString, true));
  Json responses = Json::Object();
  responses.Set("200", Response("Error, MessageError and Result, and the OK text.",
                                "application/json", EnvelopeReplySchema(std::move(envelopes))));
  // No request body is documented for this operation, whatever the method, so the reply for a body
  // over the limit is left out. Credentials are needed by default.
  AddCommonResponses(responses, false);
  responses.Set("500", Ref("#/components/responses/InternalError"));
  op.Set("responses", std::move(responses));
  return op;
}

// ---- The whole document ----

constexpr char kInfo[] =
    "The HTTP service of Servidor Velmora: the events the shop's sales app calls and the "
    "generic database pooler.\n\n"
    "Addressing. An event is named by the first path segment (/GetNumPed), or by the "
    "second after its list's name (/DWSEV/GetNumPed, /TDM.DWSEV/GetNumPed); further "
    "segments become positional inputs named \"0\", \"1\"... Names of events, commands and "
    "parameters are compared without regard to letter case. A pooler command is named by "
    "the first segment, its pooler by the input Pooler.\n\n"
    "Inputs. Query items name=value (percent-decoded, \"+\" stays \"+\", the first of a "
    "name wins); ordinary request headers (each becomes a parameter of its name); and, for "
    "POST, PUT and PATCH, form fields of a multipart/form-data body or a body of name=value "
    "lines (one field per CR LF line, never split at \"&\"). A field or header whose value "
    "begins {\"ObjectType\":\"toParam\", \"Direction\":\" is a parameter envelope: the five "
    "keys ObjectType, Direction (odIN, odOUT, odINOUT), Encoded (\"true\": text in base64 "
    "of UTF-8), ValueType (ovString, ovInteger...) and the parameter's name with its value, "
    "read by position. An input sent as plain text is odIN and never comes back in PARAMS.\n\n"
    "Values. Text travels base64-encoded where Encoded is \"true\"; numbers in envelopes use "
    "the letter D as decimal separator (12D5); dates are date numbers (milliseconds since 30 "
    "December 1899, local time).\n\n"
    "Replies. An event in JSON mode jmEnvelope answers {\"PARAMS\":[...], \"RESULT\":[...]}; "
    "one in jmPureJSON answers the handler's text alone. With the flag datacompression=true "
    "(header, field or query item) a 200 body is a compressed frame instead; other reserved "
    "names (dwencodestrings, dwaccesstag, dwwelcomemessage, dwassyncexec, binaryrequest) "
    "are transport flags, not inputs. Error texts of the dispatch are bare text under "
    "the content type application/json, not JSON strings.";

// The fixed components, which the operations refer to by name. Entries for single events and
// commands are added to the returned object later; their prefixes Event. and Command. keep them
// from replacing a fixed one.
Json Components() {
  Json c = Json::Object();
  c.Set("securitySchemes",
        Json::Object().Set("basicAuth", Json::Object()
                                            .Set("type", "http")
                                            .Set("scheme", "basic")
                                            .Set("description",
                                                 "The configured user name and password, compared "
                                                 "exactly.")));
  Json schemas = Json::Object();
  schemas.Set("OkResult",
              Json::Object()
                  .Set("type", "object")
                  .Set("description",
                       "The OK text, byte for byte {\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"} (two "
                       "blanks after the comma).")
                  .Set("required", Strings({"MESSAGE", "RESULT"}))
                  .Set("properties", Json::Object()
                                         .Set("MESSAGE", Json::Object().Set("const", "OK"))
                                         .Set("RESULT", Json::Object().Set("const", "OK"))));
  // The general form of an enveloped reply, for cases where the parameters that come back are not
  // known beforehand. It refers to ParameterEnvelope, which is added just after it.
  schemas.Set(
      "EnvelopeReply",
      EnvelopeReplySchema(Json::Array().Push(Ref("#/components/schemas/ParameterEnvelope"))));
  // Covers an envelope for any parameter. The key that holds the value is the parameter's name and
  // differs each time, so only the four tags can be listed as required.
  schemas.Set("ParameterEnvelope",
              Json::Object()
                  .Set("type", "object")
                  .Set("description",
                       "One parameter: four tags, then the value under the parameter's name.")
                  .Set("required", Strings({"ObjectType", "Direction", "Encoded", "ValueType"}))
                  .Set("properties",
                       Json::Object()
                           .Set("ObjectType", Json::Object().Set("const", "toParam"))
                           .Set("Direction",
                                Json::Object().Set("enum", Strings({"odIN", "odOUT", "odINOUT"})))
                           .Set("Encoded", Json::Object().Set("enum", Strings({"true", "false"})))
                           .Set("ValueType", Json::Object().Set("type", "string"))));
  c.Set("schemas", std::move(schemas));
  // A path parameter must be marked required in OpenAPI. The two names are literals here, not
  // taken from Catalogue, so renaming the list in the data module means changing them as well.
  c.Set("parameters",
        Json::Object().Set(
            "component",
            Json::Object()
                .Set("name", "component")
                .Set("in", "path")
                .Set("required", true)
                .Set("description",
                     "The server-event list, letter case ignored; any other name answers "
                     "404.")
                .Set("schema", Json::Object()
                                   .Set("type", "string")
                                   .Set("enum", Strings({"DWSEV", "TDM.DWSEV"})))));

  Json responses = Json::Object();
  // Put together by hand and not with Response, because it needs a header next to its content.
  responses.Set(
      "Unauthorized",
      Json::Object()
          .Set("description",
               "Credentials missing or wrong: an HTML error page (the content type is the "
               "server's default).")
          .Set("headers",
               Json::Object().Set(
                   "WWW-Authenticate",
                   Json::Object()
                       .Set("description", "Basic realm=\"Protected Space...\",  charset=\"UTF-8\"")
                       .Set("schema", Json::Object().Set("type", "string"))))
          .Set("content", Json::Object().Set(
                              "text/html",
                              Json::Object().Set("schema", Json::Object().Set("type", "string")))));
  responses.Set("CrossSiteRefused", PlainText("A browser's request made for another site.",
                                              "Cross-site request refused"));
  responses.Set("PayloadTooLarge", PlainText("The body is over the limit.", "Payload Too Large"));
  responses.Set("UriTooLong",
                PlainText("The path has more segments than the service takes.", "URI Too Long"));
  // Kept in a variable so that the header can be added before it joins the others; PlainText gives
  // description and content only.
  Json tooMany = PlainText("Too many failed logins from this address.",
                           "Too many failed logins; try again later");
  tooMany.Set(
      "headers",
      Json::Object().Set("Retry-After", Json::Object()
                                            .Set("description", "Seconds until the block ends.")
                                            .Set("schema", Json::Object().Set("type", "integer"))));
  responses.Set("TooManyLogins", std::move(tooMany));
  // Two fixed texts are possible under this status, so an enum takes the place of PlainText's
  // const.
  responses.Set("ServiceUnavailable",
                Response("The service is stopping (\"Service stopping\") or out of memory for "
                         "bodies (\"Service Unavailable\").",
                         "text/plain",
                         Json::Object()
                             .Set("type", "string")
                             .Set("enum", Strings({"Service stopping", "Service Unavailable"}))));
  responses.Set("EventNotFound",
                Response("No such event in the named list: the bare text.", "application/json",
                         Json::Object().Set("type", "string").Set("const", "Event not found...")));
  responses.Set("HandlerError",
                Response("The handler failed: its error's message as the bare body (base64 of "
                         "it with dwencodestrings); or an input that cannot be read (text/plain).",
                         "application/json", Json::Object().Set("type", "string")));
  // Adds a second content type beside application/json. It must come after the Set above, which
  // would replace the whole entry and drop this addition.
  responses["HandlerError"]["content"].Set(
      "text/plain",
      Json::Object().Set(
          "schema", Json::Object().Set("type", "string").Set("const", "Internal Server Error")));
  responses.Set("InternalError",
                PlainText("A required input is missing or unreadable (\"Invalid DWParam\"), or "
                          "another error escaped.",
                          "Internal Server Error"));
  // Moved in as the last member, so requestBodies, added later by the operations, follows it in
  // the output.
  c.Set("responses", std::move(responses));
  return c;
}

// Keeps the table from naming commands that do not exist: the first name the pooler's command set
// rejects ends the work with an exception. Names are passed in upper case. The comparison goes
// from the table to the set, so a new command in the pooler needs its entry added by hand.
void CheckCommands(const std::vector<CommandDoc>& docs) {
  auto commands = pooler::PoolerCommandSet();
  for (const CommandDoc& c : docs) {
    if (!commands->MayName(text::UpperAscii(c.name))) {
      throw Error(std::string("OpenAPI: no pooler command ") + c.name);
    }
  }
}

}  // namespace

// Returns the complete document, ending in a line feed. Members are written in the order they were
// added and nothing here reads the clock or the settings, so the order of the statements below is
// the layout of the output.
std::string OpenApiDocument() {
  // Must outlive `source`, which holds pointers to its events; both stay until the function
  // returns.
  const orders::TDM dm;
  const EventSource source = Catalogue(dm);
  const std::vector<CommandDoc> commands = PoolerCommandDocs();
  // Done before anything is built, so a wrong table yields no partial document.
  CheckCommands(commands);

  Json doc = Json::Object();
  // The schemas need version 3.1: const, lists of types with "null" and contentEncoding are not
  // part of the 3.0 schema form.
  doc.Set("openapi", "3.1.0");
  doc.Set("info", Json::Object()
                      .Set("title", "Servidor Velmora")
                      .Set("version", ProgramVersion())
                      .Set("description", kInfo));
  doc.Set("servers",
          Json::Array().Push(
              Json::Object()
                  .Set("url", "{scheme}://{host}:{port}")
                  .Set("description", "The shop's server machine.")
                  .Set("variables",
                       Json::Object()
                           .Set("scheme", Json::Object()
                                              .Set("default", "http")
                                              .Set("enum", Strings({"http", "https"}))
                                              .Set("description",
                                                   "https when the service is "
                                                   "configured with TLS."))
                           .Set("host", Json::Object()
                                            .Set("default", "localhost")
                                            .Set("description", "The machine's name or address."))
                           .Set("port", Json::Object()
                                            .Set("default", "8082")
                                            .Set("description", "The configured port.")))));
  // The default for each operation that sets no security of its own. The empty list after
  // basicAuth is the place for scopes, which basic authentication does not have.
  doc.Set("security", Json::Array().Push(Json::Object().Set("basicAuth", Json::Array())));
  doc.Set("tags", Json::Array()
                      .Push(Json::Object()
                                .Set("name", "events")
                                .Set("description", "The events of " + source.fullComponent + "."))
                      .Push(Json::Object()
                                .Set("name", "pooler")
                                .Set("description",
                                     "The database pooler's commands (when the pooler is off their "
                                     "names answer as unknown events do, 404).")));

  // Starts with the fixed components and collects the others while the paths are built, so it can
  // be attached only after the loops below.
  Json shared = Components();
  Json paths = Json::Object();
  // Each event is reachable by its name alone and by its list's name and its own, so it gets two
  // paths: /GetNumPed and /{component}/GetNumPed. The second pass adds the path variable and the
  // 404.
  for (bool inComponent : {false, true}) {
    for (const TDWEvent* e : source.events) {
      Json item = Json::Object();
      // Only the accepted methods get an operation; the refusal of the others is told in each
      // operation's description.
      for (const char* method : AcceptedMethods(e->Routes)) {
        item.Set(method, EventOperation(source, *e, method, inComponent, shared));
      }
      paths.Set((inComponent ? "/{component}/" : "/") + e->EventName, std::move(item));
    }
    Json list = Json::Object();
    // GETEVENTS is documented for each of the five methods, without asking any event's routes.
    for (const auto& [route, method] : kRoutes) {
      list.Set(method, EventListOperation(method, inComponent, source.component));
    }
    paths.Set(inComponent ? "/{component}/GETEVENTS" : "/GETEVENTS", std::move(list));
  }
  // Commands have the short path only, as their pooler is named by an input and not by the path.
  // They share one object with the events, so a command whose name equals an event's exactly would
  // take over its entry.
  for (const CommandDoc& c : commands) {
    Json item = Json::Object();
    for (const auto& [route, method] : kRoutes)
      item.Set(method, CommandOperation(c, method, shared));
    paths.Set(std::string("/") + c.name, std::move(item));
  }
  doc.Set("paths", std::move(paths));
  // Comes after the paths because building them fills `shared`; it is moved from here and must not
  // be used afterwards.
  doc.Set("components", std::move(shared));

  std::string out;
  doc.Write(out, 0);
  // Write puts no line end after the last bracket.
  out += '\n';
  return out;
}

}  // namespace velmora::app

/*
 * Finds the event a request names, runs its handler and turns the outcome into the reply text.
 * DispatchEvent walks the data module's server-event lists, checks access tag and HTTP method,
 * completes the parameters from the event's declarations, asks the event's own authorization hook
 * and then calls one reply handler. BuildEventList instead describes the events of a list. Both
 * leave their result, status and JSON mode in the RequestState, from which ComposeReplyText
 * afterwards builds either the bare text or the envelope with PARAMS and RESULT.
 */
#include "pipeline/event_dispatch.h"

#include "formats/base64.h"
#include "formats/enum_names.h"
#include "formats/escaping.h"
#include "pipeline/reserved_names.h"
#include "platform/metrics/service_metrics.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

using formats::TJSONParam;
using text::EqualsIgnoreCase;
using text::LowerAscii;

// Letter case is ignored. An empty name matches a list whose ContextName is empty too, but never a
// list by its component name. In a class TDM, a list named Ev answers to its context name, to "ev"
// and to "tdm.ev".
bool Matches(const TServerMethodDataModule& dm, const TDWServerEvents& events,
             std::string_view serverEvent) {
  std::string s = LowerAscii(serverEvent);
  return s == LowerAscii(events.ContextName) ||
         (!s.empty() && (s == LowerAscii(events.Name()) ||
                         s == LowerAscii(dm.ClassName() + "." + events.Name())));
}

// Error texts travel base64-encoded when the request asked for encoded strings.
std::string ErrorText(const RequestState& state, std::string_view text) {
  if (state.params && ReservedParam(*state.params, Reserved::kEncodeStrings)) {
    return formats::EncodeStrings(text);
  }
  return std::string(text);
}

// The order is that of the table, whatever order the routes were declared in: DELETE and GET give
// "GET, DELETE". An empty result tells DispatchEvent that none of these methods is declared.
std::string AcceptedMethods(const TDWRoutes& routes) {
  static constexpr std::pair<TDWRoute, const char*> kNames[] = {{TDWRoute::crGet, "GET"},
                                                                {TDWRoute::crPost, "POST"},
                                                                {TDWRoute::crPut, "PUT"},
                                                                {TDWRoute::crPatch, "PATCH"},
                                                                {TDWRoute::crDelete, "DELETE"}};
  std::string out;
  for (const auto& [route, name] : kNames) {
    if (!routes.Contains(route)) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Brings the request's parameters in line with the event's declarations before hooks and handlers
// see them. A parameter sent under its alias is renamed: with name "Codigo" and alias "cod", a
// sent "cod" becomes "Codigo", so handlers can rely on the declared name.
void CompleteDeclaredParams(const TDWEvent& event, formats::TDWParams& params) {
  params.SetJsonMode(event.JsonMode);
  for (const TDWParamMethod& decl : event.DWParams.Items()) {
    TJSONParam* p = params.GetRecName(decl.ParamName);
    if (!p && !decl.Alias.empty()) p = params.GetRecName(decl.Alias);
    if (p) {
      if (!EqualsIgnoreCase(p->ParamName(), decl.ParamName)) {
        p->SetParamName(decl.ParamName);
        p->SetAlias(decl.Alias);
      } else if (p->Alias().empty()) {
        // An alias the parameter already carries is kept; just a missing one is filled in.
        p->SetAlias(decl.Alias);
      }
      // A parameter that was sent keeps its value even when that is blank; the default below is
      // for parameters the request left out.
      continue;
    }
    auto np = std::make_unique<TJSONParam>(params.Encoding());
    np->SetParamName(decl.ParamName);
    np->SetAlias(decl.Alias);
    np->SetObjectDirection(decl.ObjectDirection);
    np->SetObjectValue(decl.ObjectValue);
    np->SetEncoded(decl.Encoded);
    TJSONParam& added = *params.GetRec(params.Add(std::move(np)));
    if (!decl.DefaultValue.empty() && text::TrimView(added.AsString()).empty()) {
      added.SetVariantValue(Variant(decl.DefaultValue));
    }
  }
}

// Must run after CompleteDeclaredParams, which has renamed aliased parameters and added the
// missing ones. An event that declares nothing gets an empty list.
void KeepOnlyDeclared(const TDWEvent& event, formats::TDWParams& params) {
  if (event.DWParams.Count() == 0) {
    params.ClearList();
    return;
  }
  // Runs from the end so that a deletion shifts just the parameters already checked. The signed
  // index lets the loop end below zero.
  for (int i = static_cast<int>(params.Count()) - 1; i >= 0; --i) {
    TJSONParam* p = params.GetRec(i);
    if (!event.DWParams.Find(p->ParamName()) && !event.DWParams.Find(p->Alias())) params.Delete(i);
  }
}

// The default value travels base64-encoded, so any text fits into the JSON string. Names are
// written as declared and must be free of quotes and backslashes.
std::string RenderEvent(const TDWEvent& e) {
  std::string params;
  for (const TDWParamMethod& p : e.DWParams.Items()) {
    if (!params.empty()) params += ", ";
    params += "{\"typeobject\":\"" + formats::GetObjectName(p.TypeObject) +
              "\", \"objectdirection\":\"" + formats::GetDirectionName(p.ObjectDirection) +
              "\", \"objectvalue\":\"" + formats::GetValueType(p.ObjectValue) +
              "\", \"paramname\":\"" + p.ParamName + "\", \"encoded\":\"" +
              formats::BooleanToString(p.Encoded) + "\", \"default\":\"" +
              formats::EncodeStrings(p.DefaultValue) + "\"}";
  }
  return "{\"eventname\":\"" + e.EventName + "\", \"jsonmode\":\"" +
         formats::GetJSONModeName(e.JsonMode) + "\", \"params\":[" + params + "], " +
         "\"needauth\":\"" + formats::BooleanToString(e.NeedAuthorization) +
         "\", \"onlypredefparams\":\"" + formats::BooleanToString(e.OnlyPreDefinedParams) + "\"}";
}

// A parameter the request already holds is reused with its own direction and type; these are set
// just on a new one.
TJSONParam& OutParam(formats::TDWParams& params, const char* name, TObjectValue type) {
  if (TJSONParam* p = params.GetRecName(name)) return *p;
  TJSONParam& p = params.CreateParam(name);
  p.SetObjectDirection(TObjectDirection::odOUT);
  p.SetObjectValue(type);
  return p;
}

}  // namespace

// A matching list without the event does not end the search, so several lists may share a context
// name. Lists are tried in the same order as in DispatchEvent; if the two differed, Authenticate
// could read NeedAuthorization from another event than the one that runs. The pointer refers into
// the data module.
const TDWEvent* FindEvent(TServerMethodDataModule& dm, std::string_view serverEvent,
                          std::string_view eventName) {
  for (const auto& component : dm.Components()) {
    auto* events = component->AsServerEvents();
    if (!events || !Matches(dm, *events, serverEvent)) continue;
    if (const TDWEvent* e = events->Events.Find(eventName)) return e;
  }
  return nullptr;
}

// Returns true once an event was found, even if it was refused or its handler threw; false means
// that no list has it.
bool DispatchEvent(TServerMethodDataModule& dm, RequestState& state) {
  formats::TDWParams& params = *state.params;
  for (const auto& component : dm.Components()) {
    auto* events = component->AsServerEvents();
    if (!events) continue;
    const TDWEvent* event = Matches(dm, *events, state.uri.ServerEvent())
                                ? events->Events.Find(state.uri.EventName())
                                : nullptr;
    if (!event) {
      // Provisional: a later list may still hold the event, and then this text is cleared or
      // replaced.
      state.resultText = "Event not found...";
      continue;
    }
    // Holds for refusals and exceptions as well, which therefore go out without the envelope. The
    // event's own mode is taken over once its handler has returned normally.
    state.jsonMode = TJsonMode::jmPureJSON;
    state.metricEvent = metrics::EventIndex(event->Name());
    // A blank tag on the list admits every request; any other is compared exactly, letter case and
    // blanks included.
    if (!text::TrimView(events->AccessTag).empty() && events->AccessTag != state.accessTag) {
      state.resultText = ErrorText(state, "Invalid Access tag...");
      state.status = 401;
      return true;
    }
    TDWRoute route = formats::RequestTypeToRoute(state.requestType);
    if (!event->Routes.Contains(route) && !event->Routes.Contains(TDWRoute::crAll)) {
      std::string methods = AcceptedMethods(event->Routes);
      // An event with other methods declared is the caller's mistake (403); one with none is a gap
      // in the server's setup (500).
      if (!methods.empty()) {
        state.resultText = "Request rejected. Acceptable HTTP methods: " + methods;
        state.status = 403;
      } else {
        state.resultText = "Acceptable HTTP methods not defined on server";
        state.status = 500;
      }
      return true;
    }
    state.resultText.clear();
    CompleteDeclaredParams(*event, params);

    bool rejected = false;
    // The hook sees the completed parameters, including undeclared ones, since KeepOnlyDeclared
    // runs later. It has to set `rejected` to refuse; leaving it alone lets the request through.
    if (event->OnAuthRequest) {
      std::string error;
      event->OnAuthRequest(params, rejected, error, state.status, state.headers);
      if (rejected) {
        if (!error.empty()) {
          state.replyContentType = "text/html";
          state.resultText = error;
        } else {
          state.resultText = "The Requested URL was Rejected";
        }
        // The hook received the status by reference and may have chosen its own, so 401 is not
        // assigned outright as for the access tag.
        state.SetStatusIfUnset(401);
      }
    }
    if (!rejected) {
      if (event->OnlyPreDefinedParams) KeepOnlyDeclared(*event, params);
      try {
        if (event->OnBeforeExecute) event->OnBeforeExecute(*event);
        // One handler at most runs, the most specific first. Without any, the result stays empty
        // and becomes kOkResult below.
        if (event->OnReplyEventByType) {
          event->OnReplyEventByType(params, state.resultText, state.requestType, state.status,
                                    state.headers);
        } else if (event->OnReplyEvent) {
          event->OnReplyEvent(params, state.resultText);
        } else if (event->OnDataModuleReply) {
          event->OnDataModuleReply(dm, params, state.resultText);
        }
        state.jsonMode = event->JsonMode;
      } catch (const std::exception& e) {
        // Replaces any text the handler had written before it threw.
        state.resultText = ErrorText(state, e.what());
        state.SetStatusIfUnset(500);
      } catch (...) {
        state.resultText = ErrorText(state, "Unknown error");
        state.SetStatusIfUnset(500);
      }
    }
    if (text::TrimView(state.resultText).empty()) state.resultText = std::string(kOkResult);
    return true;
  }
  state.SetStatusIfUnset(404);
  return false;
}

// The three parameters are created for output, so the envelope chosen here carries them back to
// the caller beside RESULT.
void BuildEventList(TServerMethodDataModule& dm, RequestState& state) {
  formats::TDWParams& params = *state.params;
  TJSONParam& error = OutParam(params, "Error", TObjectValue::ovBoolean);
  TJSONParam& message = OutParam(params, "MessageError", TObjectValue::ovString);
  TJSONParam& result = OutParam(params, "Result", TObjectValue::ovString);
  state.jsonMode = TJsonMode::jmEnvelope;
  int serverEventComponents = 0;
  TDWServerEvents* found = nullptr;
  for (const auto& component : dm.Components()) {
    auto* events = component->AsServerEvents();
    if (!events) continue;
    // Counting goes on after a match, though the number matters just when nothing matched: with
    // two lists the caller is told to choose one, with one or none that the event was not found.
    ++serverEventComponents;
    if (!found && Matches(dm, *events, state.uri.ServerEvent())) found = events;
  }
  if (!found) {
    error.SetAsBoolean(true);
    result.SetAsString("");
    std::string text = serverEventComponents > 1
                           ? "There is more than one ServerEvent.\r\nChoose the desired "
                             "ServerEvent in the ServerEventName property."
                           : "Event Not Found";
    message.SetAsString(text);
    state.resultText = text;
    return;
  }
  std::string list;
  for (const auto& e : found->Events.Items()) {
    if (!list.empty()) list += ", ";
    list += RenderEvent(*e);
  }
  result.SetValue("[{\"serverevents\":[" + list + "]}]", result.Encoded());
  error.SetAsBoolean(false);
  state.resultText = std::string(kOkResult);
}

// Also changes `state`: a binary request has its status set, and the parameters take over the
// list's JSON mode.
std::string ComposeReplyText(RequestState& state) {
  std::string r = state.resultText;
  bool refusedWithMessage = !state.welcomeAccepted && !state.errorMessage.empty();
  if (state.jsonMode == TJsonMode::jmPureJSON) {
    // An accepted request with a blank result still gets valid JSON.
    if (text::TrimView(r).empty() && state.welcomeAccepted) return "{}";
    if (state.welcomeAccepted || state.errorMessage.empty()) return r;
    return formats::StringToJsonString(state.errorMessage);
  }
  // Text that is no JSON is put in quotes so that it fits into the RESULT array: abc becomes
  // "abc". Text already in quotes stays as it is; the size check keeps a lone quote from counting
  // as both ends. Blank text is not quoted and leaves the array empty.
  if (!text::TrimView(r).empty() && !formats::LooksLikeJson(r)) {
    if (refusedWithMessage) {
      r = formats::StringToJsonString(state.errorMessage);
    } else if (!(r.size() >= 2 && r.front() == '"' && r.back() == '"')) {
      r = "\"" + r + "\"";
    }
  }
  // Binary requests get the text without the envelope, and status 200 replaces whatever earlier
  // steps set.
  if (state.flags.binaryRequest) {
    state.status = 200;
    return r;
  }
  if (refusedWithMessage) return formats::StringToJsonString(state.errorMessage);
  std::string p;
  if (state.params) {
    for (size_t i = 0; i < state.params->Count(); ++i) {
      TJSONParam* param = state.params->GetRec(static_cast<int>(i));
      // Pure inputs are not sent back.
      if (param->ObjectDirection() == TObjectDirection::odIN) continue;
      param->SetJsonMode(state.params->JsonMode());
      if (!p.empty()) p += ", ";
      p += param->ToJSON();
    }
  }
  // With the result abc and no output parameter the reply is {"PARAMS":[null], "RESULT":["abc"]}.
  if (p.empty()) p = "null";
  return "{\"PARAMS\":[" + p + "], \"RESULT\":[" + r + "]}";
}

}  // namespace velmora::pipeline

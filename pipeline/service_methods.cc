/*
 * Turns one request into a handled flag, leaving text, status and metric in the shared
 * RequestState. Without an accepted welcome message, no pooler command or dispatched event is
 * reached. After that gate, the first stage to claim the name decides the result.
 */
#include "pipeline/service_methods.h"

#include "pipeline/event_dispatch.h"
#include "platform/metrics/service_metrics.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {

namespace {
constexpr char kWelcomeRefused[] =
    "{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid welcomemessage...\"}";
}  // namespace

bool ServiceMethods(ServiceContext& context, const PoolerCommands* pooler) {
  RequestState& state = context.state;
  const std::string method = text::UpperAscii(state.uri.EventName());

  if (!state.welcomeAccepted) {
    // With forceWelcomeAccess set, even the event list is refused.
    if (method == "GETEVENTS" && !context.forceWelcomeAccess) {
      state.metricEvent = metrics::EventIndex("GETEVENTS");
      BuildEventList(context.dataModule, state);
      return state.resultText == kOkResult;
    }
    state.resultText = kWelcomeRefused;
    if (context.forceWelcomeAccess) {
      formats::TDWParams& params = *state.params;
      if (auto* error = params.GetRecName("Error")) error->SetAsBoolean(true);
      // A request without a MessageError parameter gets status 500 instead, unless one is already
      // set.
      if (auto* message = params.GetRecName("MessageError")) {
        message->SetAsString("Invalid welcomemessage...");
      } else {
        state.SetStatusIfUnset(500);
      }
    }
    return false;
  }

  bool handled = false;
  // A command that ran but left `handled` false still ends here; its name is not retried as an
  // event.
  if (pooler && pooler->Run(method, context, handled)) {
    state.metricEvent = metrics::EventIndex(method);  // a command's name: a bounded set
    return handled;
  }

  if (method == "GETEVENTS") {
    state.metricEvent = metrics::EventIndex("GETEVENTS");
    BuildEventList(context.dataModule, state);
    return state.resultText == kOkResult;
  }
  if (DispatchEvent(context.dataModule, state)) return true;
  // No event, and no server context of that name either: the dispatch's text stands.
  state.jsonMode = TJsonMode::jmPureJSON;
  // Replaces any earlier status, unlike SetStatusIfUnset above.
  state.status = 404;
  return false;
}

}  // namespace velmora::pipeline

// The event dispatch of a request: finding its event among the data module's server-event
// components, checking access tag and method, completing the declared parameters, running
// the handler with its errors caught; the event list ("GETEVENTS"); and the reply text
// composed from the result text, the JSON mode and the output parameters.
#pragma once

#include <string>
#include <string_view>

#include "pipeline/data_module.h"
#include "pipeline/request_state.h"
#include "pipeline/server_events.h"

namespace velmora::pipeline {

inline constexpr std::string_view kOkResult = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";

// The event that `serverEvent` and `eventName` name, or nothing.
const TDWEvent* FindEvent(TServerMethodDataModule& dataModule, std::string_view serverEvent,
                          std::string_view eventName);

// Runs the request's event; false when no matching component has it (status 404 then).
// REQUIRES: state.params exists.
bool DispatchEvent(TServerMethodDataModule& dataModule, RequestState& state);

// Answers "GETEVENTS": the output parameters Error, MessageError and Result and the
// result text. REQUIRES: state.params exists.
void BuildEventList(TServerMethodDataModule& dataModule, RequestState& state);

// The reply text of a request whose URL names a method.
std::string ComposeReplyText(RequestState& state);

}  // namespace velmora::pipeline

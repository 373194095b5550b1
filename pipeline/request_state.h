// The working values of one request as it passes through the pipeline: URL parts, header
// list, parameter list, transport flags and the reply being composed. Created at entry,
// freed when the request ends; owned by the request's worker thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/dw_params.h"
#include "formats/enums.h"
#include "formats/uri_options.h"
#include "pipeline/connection_defs.h"
#include "pipeline/server_events.h"

namespace velmora::pipeline {

struct RequestFlags {
  bool compression = false;       // datacompression
  bool encodeStrings = false;     // dwencodestrings
  bool useCript = false;          // dwusecript
  bool async = false;             // dwassyncexec
  bool binaryRequest = false;     // binaryrequest
  bool binaryCompatible = false;  // binarycompatiblemode
  bool metadata = false;          // MetadataRequest
};

struct RequestState {
  // The request as received.
  std::string method;
  std::string url;
  std::string_view rawBody;  // a view of the request's bytes, which outlive the state
  std::string remoteAddress;
  uint64_t number = 0;
  TRequestType requestType = TRequestType::rtGet;

  formats::TRESTUriOptions uri;
  HeaderList headers;
  // Created by the URL grammar the first time a parameter is needed.
  std::unique_ptr<formats::TDWParams> params;
  RequestFlags flags;
  std::string welcomeMessage;
  std::string accessTag;
  std::optional<TConnectionDefs> connectionDefs;
  std::string urlMark;

  // The metrics label of what the request ran (metrics::EventIndex): set by the method
  // dispatch once a command or an event of the catalogue takes the request.
  int metricEvent = 0;

  // The reply being composed.
  int status = 200;
  std::string replyText;
  std::string resultText;
  TJsonMode jsonMode = TJsonMode::jmEnvelope;
  std::string replyContentType;
  std::string errorMessage;
  bool welcomeAccepted = true;
  bool serverContext = false;
  std::string extraHeaders;

  // A status set earlier is kept: later steps change it only while it is 200 or below 1.
  void SetStatusIfUnset(int code) {
    if (status == 200 || status < 1) status = code;
  }
};

}  // namespace velmora::pipeline

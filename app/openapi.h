// The API's own description: an OpenAPI 3.1 document (JSON) of what the HTTP service
// answers, built from the definitions the service itself runs on: the events of TDM's
// catalogue (names, routes, declared parameters, JSON modes) and the pooler commands.
// `ServidorVelmora --openapi` prints it; docs/openapi.json is that output, committed.
#pragma once

#include <string>

namespace velmora::app {

// The document, pretty-printed with a newline at its end. Deterministic: the same build
// gives the same bytes (keys in a fixed order, no dates). Raises velmora::Error when a
// pooler command it describes is not one the service recognises. Thread-safe.
std::string OpenApiDocument();

}  // namespace velmora::app

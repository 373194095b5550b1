// The settings that the window and the headless mode give the HTTP service alike: worker
// threads, web root, Basic credentials, the database pooler with its own settings (or none),
// the health endpoint, the access log, the limits against hostile clients and the service's
// own log lines; and the warnings both tell the operator at each start.
// Call only while the service is stopped. The data-module class is left to the caller, as
// the window sets it at its own step of creation.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "pipeline/rest_service_pooler.h"

namespace velmora::app {

// The longest wait of the health check for the database: a supervisor's probe must get its
// answer even when the database host is silent.
inline constexpr int kHealthCheckSeconds = 2;

// Takes one line for the operator (the log; the window shows it too).
using Report = std::function<void(const std::string& line)>;

// Raises velmora::Error for a pooler server list that cannot be read. A number setting that
// is no number takes its default, with a line to `report` (default: the log).
void ConfigureService(pipeline::TRESTServicePooler& service, const Settings& settings,
                      const Report& report = nullptr);

// The data-module class that answers requests, TDM.
void ServeOrders(pipeline::TRESTServicePooler& service);

// What the settings leave open, one "warning: " line each: the app's built-in HTTP login,
// the database user root, and the pooler being on (with the user its SQL runs as). Names
// users, never a password.
std::vector<std::string> StartWarnings(const Settings& settings);

}  // namespace velmora::app

// The settings that the window and the headless mode give the HTTP service alike: worker
// threads, web root, Basic credentials, the database pooler with its own settings, the
// health endpoint and the access log.
// Call only while the service is stopped. The data-module class is left to the caller, as
// the window sets it at its own step of creation.
#pragma once

#include "app/settings.h"
#include "pipeline/rest_service_pooler.h"

namespace velmora::app {

// The longest wait of the health check for the database: a supervisor's probe must get its
// answer even when the database host is silent.
inline constexpr int kHealthCheckSeconds = 2;

void ConfigureService(pipeline::TRESTServicePooler& service, const Settings& settings);

// The data-module class that answers requests, TDM.
void ServeOrders(pipeline::TRESTServicePooler& service);

}  // namespace velmora::app

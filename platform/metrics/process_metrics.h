// The process's own series under the names Prometheus conventions give them
// (process_resident_memory_bytes, process_cpu_seconds_total, process_open_fds,
// process_max_fds, process_start_time_seconds), read from /proc at each scrape.
#pragma once

#include "platform/metrics/metrics.h"

namespace velmora::metrics {

void WriteProcessMetrics(TextWriter& out);

// Adds the service's and the process's families to `registry` (DefaultRegistry does).
void RegisterServiceMetrics(Registry& registry);

}  // namespace velmora::metrics

// The process's own figures in the names Prometheus' client libraries give
// them (process_resident_memory_bytes, process_open_fds, ...), read from
// /proc/self. prometheus-cpp gives none of these; they are what shows a
// collector growing over weeks.
#pragma once

#include "health/metric_registry.h"

namespace smdr::host::health {

void AddProcessMetrics(MetricRegistry& registry);

}  // namespace smdr::host::health

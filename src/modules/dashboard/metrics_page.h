// SPDX-License-Identifier: Apache-2.0
// The dashboard's metrics resource ("/config/metrics"): the scoreboard's
// counters in the Prometheus text format, for a monitoring system to
// scrape. A handler of the dashboard's module can be given to the metrics
// alone (its own section with MetricsOnly and its own Basic credentials),
// so that a monitoring user's password opens no other page.
#pragma once

#include "base/outcome.h"
#include "modules/module.h"

#include <string_view>

// The resource that answers the metrics, compared ignoring letter case.
inline constexpr std::string_view metrics_resource = "metrics";

// Writes the whole answer; fails 503 when the scoreboard cannot be opened
// (the server's account cannot write the installation's log directory).
Outcome write_metrics(RequestContext &context);

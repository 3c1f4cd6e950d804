// SPDX-License-Identifier: Apache-2.0
// The scoreboard's counters in the Prometheus text exposition format
// (version 0.0.4): requests by handler and status code, response bytes by
// handler, the request duration histogram by handler, database attempts by
// handler and outcome, the build's version and the time the counters
// started from zero.
#pragma once

#include "http/metrics_scoreboard.h"

#include <string>
#include <string_view>

// The Content-Type of the text.
inline constexpr std::string_view metrics_content_type = "text/plain; version=0.0.4";

// A label value with its backslashes, double quotes and line feeds escaped
// as the format asks.
std::string metrics_label_value(std::string_view text);

// The whole text; `version` is the program's.
std::string metrics_text(const ScoreboardSnapshot &snapshot, std::string_view version);

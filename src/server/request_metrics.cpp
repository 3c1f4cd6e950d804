// SPDX-License-Identifier: Apache-2.0
// Counting a request's figures at its end.
#include "server/request_metrics.h"

#include "http/process_scoreboard.h"
#include "modules/module.h"

// A request is counted only when the installation has a scoreboard; without one it goes uncounted.
void count_request_metrics(const RequestContext &context, long long microseconds)
{
    Scoreboard *scoreboard = process_scoreboard(context.settings.install_file(default_scoreboard_file));
    if (scoreboard == nullptr)
        return;
    const std::string &handler = context.request.handler;
    // An empty handler, or one the configuration maps to no module, is counted under
    // other_handler. A negative time is counted as zero.
    const bool configured = !handler.empty() && context.settings.handler_module(handler).has_value();
    scoreboard->count_request(configured ? std::string_view(handler) : other_handler, context.response.sent_status(),
                              (uint64_t)context.client.body_bytes(), microseconds > 0 ? (uint64_t)microseconds : 0);
}

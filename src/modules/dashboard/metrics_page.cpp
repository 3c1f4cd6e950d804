// SPDX-License-Identifier: Apache-2.0
// Answering the metrics resource.
#include "modules/dashboard/metrics_page.h"

#include "base/build_info.h"
#include "base/log.h"
#include "http/client_stream.h"
#include "http/metrics_text.h"
#include "http/process_scoreboard.h"

Outcome write_metrics(RequestContext &context)
{
    Scoreboard *scoreboard = process_scoreboard(context.settings.install_file(default_scoreboard_file));
    // A null scoreboard gives a 503: the client gets the short message, and the second text adds
    // the scoreboard's own error.
    if (scoreboard == nullptr)
        return Outcome::fail(503, "The metrics are not available: the counters file cannot be opened.",
                             "The metrics scoreboard cannot be opened: " + process_scoreboard_error());
    // The figures as they stand before this request, which is counted at its end.
    const std::string text = metrics_text(scoreboard->snapshot(), program_version);
    Response &response = context.response;
    response.content_type = std::string(metrics_content_type);
    response.cache_control = "no-cache";
    // Set from the finished text, so the header matches what the client is sent.
    response.content_length = (int)text.size();
    response.write_status_line();
    response.write_headers(Response::Ending::with_content_type);
    context.client.write(text);
    log_debug("The metrics are sent.");
    return Outcome::done();
}

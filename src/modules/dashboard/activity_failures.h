// SPDX-License-Identifier: Apache-2.0
// The Activity tab's list of recent failures, each with the lines that the
// server's process log and the LOCAL database programs' programs.log wrote
// for the same request, joined by the request's reference (by the process
// id where a line was written before the request had one).
#pragma once

#include "modules/dashboard/activity_view.h"

#include <string>

// The logs the failures are joined with; an empty path is a log not kept.
struct JoinedLogs {
    std::string process_log;
    std::string programs_log;
};

// The list's markup: the newest failures that pass `filter`, up to
// max_listed_failures, each with its log lines folded under it.
std::string failure_list_markup(const AccessLogView &view, const FailureFilter &filter, const HandlerTest &is_connector,
                                const JoinedLogs &logs);

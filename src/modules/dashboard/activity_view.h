// SPDX-License-Identifier: Apache-2.0
// The Activity tab's view of the logs: what it read of them, which of the
// requests it lists as failures and the markup of its sections. All text
// that came from a log is escaped here.
#pragma once

#include "modules/dashboard/activity/access_record.h"
#include "modules/dashboard/activity/activity_figures.h"

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The failures the list shows at most, newest first, and the lines of the
// other logs shown under each.
constexpr size_t max_listed_failures = 50;
constexpr size_t max_joined_lines = 200;
// The rows of each top list.
constexpr size_t top_list_rows = 10;

// The access log as read: its records, oldest first, and how far back the
// read window reaches.
struct AccessLogView {
    std::vector<AccessRecord> records;
    bool cut = false;      // older lines lie before the window
    time_t oldest = 0;     // the oldest record's time, when there is one
    bool extended = false; // some record has the time taken and the reference
    size_t unreadable = 0; // lines that are no record of this server
};
AccessLogView read_access_log(const std::string &path);

// The list's filter: empty fields let everything through.
struct FailureFilter {
    std::string handler;
    std::string path;
    std::string status_class; // "4xx" or "5xx"
};

// Whether a request is listed as a failure: status 500 and above, or a 404
// of a handler that `is_connector` names (a database program that was not
// found).
using HandlerTest = std::function<bool(std::string_view handler)>;
bool listed_failure(const AccessRecord &record, const HandlerTest &is_connector);
bool passes(const AccessRecord &record, const FailureFilter &filter);

// A time as the page shows it: the server's local time.
std::string shown_time(time_t time, const char *format = "%d/%b/%Y %H:%M:%S");

// Text for a link's query: every byte but letters, digits and "-._~"
// percent-encoded.
std::string query_encode(std::string_view text);

// The sections' markup.
std::string requests_chart_markup(const Timeline &timeline);
std::string time_chart_markup(const Timeline &timeline, bool extended);
// A top list; each row links to the failure list filtered by its key.
std::string top_list_markup(const std::vector<AccessRecord> &records, TopKey key, TopOrder order,
                            std::string_view link_base);

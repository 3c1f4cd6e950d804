// SPDX-License-Identifier: Apache-2.0
// Reading the access log for the Activity tab, and the markup of its
// charts and top lists.
#include "modules/dashboard/activity_view.h"

#include "base/text.h"
#include "modules/dashboard/activity/log_tail.h"
#include "modules/dashboard/activity/svg_chart.h"

#include <algorithm>
#include <cctype>
#include <optional>

using namespace std::string_literals;

// Reads the access log into an AccessLogView and renders the Activity tab's sections from it and
// from a Timeline. read_access_log parses the read window of the log, counts the lines that don't
// parse and stores the records oldest first; listed_failure and passes then decide which records
// the failure list shows. The chart functions turn a Timeline into ChartData, with one category
// per bucket labelled by its local start time, and emit the SVG chart followed by the same figures
// as a table. top_list_markup links each row back to the failure list through query_encode.
AccessLogView read_access_log(const std::string &path)
{
    AccessLogView view;
    // An empty path gives an empty view: no records, cut false and oldest 0.
    if (path.empty())
        return view;
    const LogTail tail = LogTail::read(path);
    // Records whether the window left older lines out, so the page can tell that the figures don't
    // reach the start of the log.
    view.cut = tail.cut();
    // The number of lines in the window is an upper bound on the records, so the vector is not
    // reallocated while it fills.
    view.records.reserve(tail.size());
    for (std::string_view line : tail.range(0, tail.size())) {
        std::optional<AccessRecord> record = parse_access_line(line);
        if (!record) {
            view.unreadable++;
            continue;
        }
        // extended turns true once any single record has the time taken and reference, even if the
        // others lack them.
        view.extended = view.extended || record->extended;
        view.records.push_back(std::move(*record));
    }
    // range() gives the newest first; the figures want the oldest first.
    std::reverse(view.records.begin(), view.records.end());
    // oldest is set only when a record was read; otherwise it keeps 0.
    if (!view.records.empty())
        view.oldest = view.records.front().time;
    return view;
}

bool listed_failure(const AccessRecord &record, const HandlerTest &is_connector)
{
    // Every status from 500 up counts. A 404 counts only when the record names a handler and
    // is_connector accepts it, so an empty handler never reaches is_connector.
    return record.status >= 500 || (record.status == 404 && !record.handler.empty() && is_connector(record.handler));
}

bool passes(const AccessRecord &record, const FailureFilter &filter)
{
    // The handler is compared without regard to case; the path must match exactly.
    if (!filter.handler.empty() && !equal_nocase(record.handler, filter.handler))
        return false;
    if (!filter.path.empty() && record.path != filter.path)
        return false;
    // Any status_class other than "4xx" or "5xx", including empty, filters nothing by status.
    if (filter.status_class == "5xx")
        return record.status >= 500 && record.status <= 599;
    if (filter.status_class == "4xx")
        return record.status >= 400 && record.status <= 499;
    return true;
}

std::string shown_time(time_t time, const char *format)
{
    struct tm local;
    char text[64];
    // Gives "-" when the time cannot be converted, or when strftime returns 0: either because the
    // text doesn't fit in 64 bytes or because the format produces nothing.
    if (localtime_r(&time, &local) == nullptr || strftime(text, sizeof text, format, &local) == 0)
        return "-";
    return text;
}

std::string query_encode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        // The unreserved characters pass through, and everything else is percent-encoded in upper
        // case: "a b/c" becomes "a%20b%2Fc".
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += (char)c;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xf];
        }
    }
    return encoded;
}

namespace {

// The n-th entry names and colours bucket.requests[n] in the series built below.
constexpr const char *class_names[status_class_count] = {"2xx", "3xx", "4xx", "5xx"};
constexpr const char *class_colours[status_class_count] = {"#2ca02c", "#1f77b4", "#ff7f0e", "#d62728"};

ChartData timeline_chart(const Timeline &timeline, std::string title, std::string y_label)
{
    ChartData data;
    data.title = std::move(title);
    data.x_label =
        "Time (server's local time, start of each "s + (timeline.bucket_seconds == 60 ? "minute)" : "10 minutes)");
    data.y_label = std::move(y_label);
    for (const TimeBucket &bucket : timeline.buckets)
        data.categories.push_back(shown_time(bucket.start, "%H:%M"));
    return data;
}

std::string figure_section(const ChartData &data, const std::string &chart)
{
    // The chart is followed by figures_table of the same data, so each chart's figures are also
    // available as text.
    return "<div class=\"chart\">" + chart + "</div><div class=\"chart_figures\">" + figures_table(data) + "</div>";
}

} // namespace

std::string requests_chart_markup(const Timeline &timeline)
{
    ChartData data = timeline_chart(timeline, "Requests by status class", "Requests");
    // The "other" series is added only when some bucket has a non-zero count, so the legend
    // otherwise stays at the four classes.
    bool others = false;
    for (const TimeBucket &bucket : timeline.buckets)
        others = others || bucket.other > 0;
    for (size_t n = 0; n < status_class_count; n++) {
        ChartSeries series{class_names[n], class_colours[n], {}};
        for (const TimeBucket &bucket : timeline.buckets)
            series.values.push_back((double)bucket.requests[n]);
        data.series.push_back(std::move(series));
    }
    if (others) {
        ChartSeries series{"other", "#777777", {}};
        for (const TimeBucket &bucket : timeline.buckets)
            series.values.push_back((double)bucket.other);
        data.series.push_back(std::move(series));
    }
    return figure_section(data, stacked_bar_chart(data));
}

std::string time_chart_markup(const Timeline &timeline, bool extended)
{
    // Without extended records there are no times to plot, so a note takes the place of the chart.
    if (!extended)
        return "<p class=\"note\">No response-time chart: the access log is in the Combined Log Format, which does "
               "not record the time a request took. Set <code>AccessLogFormat = \"extended\"</code> in "
               "[behavior] to record it (and the request's reference, which joins the failures to their log "
               "lines).</p>";
    ChartData data = timeline_chart(timeline, "Response time (median and 95th percentile)", "Milliseconds");
    ChartSeries median{"median", "#1f77b4", {}};
    ChartSeries p95{"95th percentile", "#d62728", {}};
    // Converts microseconds to milliseconds, so 1500 becomes 1.5, and keeps a missing figure as
    // nullopt so that line_chart breaks the line there.
    auto milliseconds = [](const std::optional<long long> &us) {
        return us ? std::optional<double>((double)*us / 1000.0) : std::nullopt;
    };
    for (const TimeBucket &bucket : timeline.buckets) {
        median.values.push_back(milliseconds(bucket.median_microseconds));
        p95.values.push_back(milliseconds(bucket.p95_microseconds));
    }
    data.series = {std::move(median), std::move(p95)};
    return figure_section(data, line_chart(data));
}

std::string top_list_markup(const std::vector<AccessRecord> &records, TopKey key, TopOrder order,
                            std::string_view link_base)
{
    // top_rows is asked for at most top_list_rows rows; an empty result gives the "None." note.
    const std::vector<TopRow> rows = top_rows(records, key, order, top_list_rows);
    if (rows.empty())
        return "<p class=\"note\">None.</p>";
    const char *key_name = key == TopKey::handler ? "handler" : "path";
    std::string html = "<table class=\"data_table top_list\" cellspacing=\"0\"><thead><tr><th>"s + key_name +
                       "</th><th align=\"center\">Requests</th><th align=\"center\">5xx</th>"
                       "<th align=\"center\">Time taken (s)</th></tr></thead><tbody>";
    for (const TopRow &row : rows) {
        // An empty handler key is shown as "(default)", but the link carries the empty key:
        // "handler=" with nothing after it, which passes treats as no handler filter.
        const std::string shown = row.key.empty() && key == TopKey::handler ? "(default)" : row.key;
        // link_base is inserted as given, followed by "&amp;" and the key name, with the key
        // itself percent-encoded so it cannot break out of the query.
        html += "<tr><td><a href=\"" + std::string(link_base) + "&amp;" + key_name + "=" + query_encode(row.key) +
                "#failures\">" + chart_text(shown) + "</a></td><td align=\"center\">" + std::to_string(row.requests) +
                "</td><td align=\"center\">" + std::to_string(row.failures) + "</td><td align=\"center\">" +
                format_text("%.3f", (double)row.total_microseconds / 1e6) + "</td></tr>";
    }
    return html + "</tbody></table>";
}

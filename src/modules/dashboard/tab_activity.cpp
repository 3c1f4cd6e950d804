// SPDX-License-Identifier: Apache-2.0
// The Activity tab: what the server has been doing, drawn from its logs
// on each request: requests over time by status class, the time they
// took, the handlers and paths with the most requests, failures and time,
// and the recent failures with their log lines. The query chooses the
// span ("span=day" for the last 24 hours) and filters the failure list
// ("handler", "path", "class=4xx|5xx").
#include "modules/dashboard/tab_page.h"

#include "base/text.h"
#include "modules/dashboard/activity/log_tail.h"
#include "modules/dashboard/activity_failures.h"
#include "modules/dashboard/activity_view.h"
#include "modules/module_names.h"

#include <ctime>

namespace {

// Builds the switch between the two spans: the span in use is shown in bold and the other one is a
// link that keeps tab=activity. The "&amp;" is needed because the query sits inside an HTML
// attribute.
std::string span_links(bool day)
{
    return std::string("<p class=\"span_links\">Show: ") +
           (day ? "<a href=\"/config?tab=activity&amp;span=hour\">the last hour, per minute</a> | <strong>the last "
                  "24 hours, per 10 minutes</strong>"
                : "<strong>the last hour, per minute</strong> | <a href=\"/config?tab=activity&amp;span=day\">the "
                  "last 24 hours, per 10 minutes</a>") +
           "</p>";
}

// What the page says about the logs it read: a window that does not reach
// the log's start, lines it could not read, a log not kept.
std::string reading_notes(const Settings &settings, const AccessLogView &view)
{
    // Without an access log path, only this warning is returned, and the other notes are never
    // considered.
    if (settings.access_log_path.empty())
        return "<div class=\"status yellow\"><p>No access log is kept: add <code>AccessLog = \"log/access.log\"</code> "
               "to [behavior] for this page to show anything.</p></div>";
    std::string notes;
    // The shift turns the byte limit into whole MiB, rounding down: 8388608 >> 20 gives 8.
    if (view.cut)
        notes += "<p class=\"note\">The access log is larger than the " + std::to_string(max_log_window_bytes >> 20) +
                 " MiB this page reads from its end: it reaches back to " + html_escape(shown_time(view.oldest)) +
                 ".</p>";
    if (view.unreadable > 0)
        notes += "<p class=\"note\">" + std::to_string(view.unreadable) +
                 " lines of the access log are not in a format this server writes and are left out.</p>";
    return notes;
}

std::string option(std::string_view value, std::string_view label, std::string_view chosen)
{
    // An option is selected when its value equals the current filter value, so the empty-valued
    // "all" option is selected while that filter is unset.
    return "<option value=\"" + html_escape(value) + "\"" + (value == chosen ? " selected=\"selected\"" : "") + ">" +
           html_escape(label) + "</option>";
}

std::string filter_form(const Settings &settings, const FailureFilter &filter, bool day)
{
    // The action's #failures fragment makes the browser scroll to the failure list after
    // filtering, and the hidden tab field keeps the request on this tab.
    std::string html = "<form class=\"form filter_form\" method=\"get\" action=\"/config#failures\"><div>"
                       "<input type=\"hidden\" name=\"tab\" value=\"activity\" />";
    // Without this hidden field, submitting the filter would drop span=day and fall back to the
    // hour view.
    if (day)
        html += "<input type=\"hidden\" name=\"span\" value=\"day\" />";
    html += "<label for=\"handler\">Handler:</label> <select id=\"handler\" name=\"handler\">" +
            option("", "all", filter.handler);
    for (const std::string &name : settings.handler_names())
        html += option(name, name, filter.handler);
    // The values sent are exactly the ones read_filter accepts. Any other class value would be
    // discarded there.
    html += "</select> <label for=\"class\">Status:</label> <select id=\"class\" name=\"class\">" +
            option("", "all failures", filter.status_class) + option("5xx", "5xx", filter.status_class) +
            option("4xx", "404 of a connector", filter.status_class) + "</select>";
    // Path has no input of its own. It appears only when it came in the query, for example from a
    // top-list link, and a hidden field carries it on to the next filter submit.
    if (!filter.path.empty())
        html += " <label>Path: <code>" + html_escape(filter.path) +
                "</code></label><input type=\"hidden\" name=\"path\" value=\"" + html_escape(filter.path) + "\" />";
    return html + " <input type=\"submit\" value=\"Filter\" /></div></form>";
}

FailureFilter read_filter(const RequestVariables &variables)
{
    FailureFilter filter;
    filter.handler = variables.query_text("handler");
    filter.path = variables.query_text("path");
    filter.status_class = variables.query_text("class");
    // The comparison is exact and case-sensitive, so "5XX" or "3xx" is cleared and shows all
    // failures.
    if (filter.status_class != "4xx" && filter.status_class != "5xx")
        filter.status_class.clear();
    return filter;
}

// The LOCAL platform's programs.log, in the account directory of [dbc].
std::string programs_log_path(const TabPage &page)
{
    // Any platform other than LOCAL gets an empty path, which is passed along to the failure
    // list's JoinedLogs.
    if (page.settings.database_platform != "LOCAL")
        return "";
    std::string account = page.configuration().module_setting(database_section, "dbAcctPath").value_or("");
    // A relative account path gets no programs.log. "/data/acct" and "/data/acct/" both give
    // "/data/acct/log/programs.log", because a slash is added only when the path lacks one.
    if (account.empty() || account.front() != '/')
        return "";
    return account + (account.back() == '/' ? "" : "/") + "log/programs.log";
}

std::string top_lists(const AccessLogView &view, std::string_view link_base)
{
    struct List {
        const char *title;
        TopKey key;
        TopOrder order;
    };
    static const List lists[] = {
        {"Handlers by requests", TopKey::handler, TopOrder::requests},
        {"Handlers by failures (5xx)", TopKey::handler, TopOrder::failures},
        {"Handlers by time taken", TopKey::handler, TopOrder::time_taken},
        {"Paths by requests", TopKey::path, TopOrder::requests},
        {"Paths by failures (5xx)", TopKey::path, TopOrder::failures},
        {"Paths by time taken", TopKey::path, TopOrder::time_taken},
    };
    std::string html;
    for (const List &list : lists) {
        // When view.extended is false, the two time-taken lists are skipped, so only four lists
        // appear.
        if (list.order == TopOrder::time_taken && !view.extended)
            continue;
        html += "<div class=\"top_list_box\"><h3>" + std::string(list.title) + "</h3>" +
                top_list_markup(view.records, list.key, list.order, link_base) + "</div>";
    }
    return html;
}

} // namespace

void fill_activity_tab(TabPage &page)
{
    const Settings &settings = page.configuration();
    // Any span value other than exactly "day", including none, shows the last hour.
    const bool day = page.variables.query_text("span") == "day";
    const AccessLogView view = read_access_log(settings.access_log_path);
    // The current time marks the end of the chart window, so the buckets end at this request.
    const Timeline timeline =
        count_timeline(view.records, day ? TimeSpan::last_day : TimeSpan::last_hour, time(nullptr));
    const FailureFilter filter = read_filter(page.variables);
    // A handler counts as a connector when its module name begins with the current or the old
    // connector module name, compared case-insensitively. It is passed to the failure list to sort
    // out connector failures.
    const HandlerTest is_connector = [&settings](std::string_view handler) {
        const std::string module = settings.handler_module(handler).value_or("");
        return starts_with_nocase(module, connector_module_name) ||
               starts_with_nocase(module, old_connector_module_name);
    };
    // The top-list links are built from this base, so following one keeps the day span.
    const std::string link_base = day ? "/config?tab=activity&amp;span=day" : "/config?tab=activity";

    // Each tag is replaced in the page template by the markup produced for it; the failure list
    // also gets the server log and the LOCAL programs.log to join in.
    page.tags.add("[ACTIVITY_NOTES]", reading_notes(settings, view));
    page.tags.add("[SPAN_LINKS]", span_links(day));
    page.tags.add("[REQUESTS_CHART]", requests_chart_markup(timeline));
    page.tags.add("[TIME_CHART]", time_chart_markup(timeline, view.extended));
    page.tags.add("[TOP_LISTS]", top_lists(view, link_base));
    page.tags.add("[FILTER_FORM]", filter_form(settings, filter, day));
    page.tags.add("[FAILURES]", failure_list_markup(view, filter, is_connector,
                                                    JoinedLogs{settings.log_path, programs_log_path(page)}));
}

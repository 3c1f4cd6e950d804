// SPDX-License-Identifier: Apache-2.0
// The Activity tab end to end on access logs written for the test: the
// figures of the requests chart against the lines, the failures with the
// process-log and programs.log lines of their reference, hostile bytes in
// every log escaped, and the Combined Log Format without the time chart.
#include "dashboard_site.h"

#include <ctime>
#include <gtest/gtest.h>

namespace {

// `time` in the local time, as strftime writes it with `format`.
std::string local_text(time_t time, const char *format)
{
    // localtime_r fills a caller-owned struct, so each call gets its own result. The local zone
    // matters: the minute labels computed here must match the ones the page prints for the same
    // instant.
    char text[64];
    struct tm local;
    localtime_r(&time, &local);
    strftime(text, sizeof text, format, &local);
    return text;
}

// The bracketed access-log timestamp: day, abbreviated month, four-digit year, time and the
// numeric zone offset.
std::string access_time(time_t time)
{
    return local_text(time, "[%d/%b/%Y:%H:%M:%S %z]");
}

// The month, day and time stamp that begins each server.log line written by the tests below.
std::string log_stamp(time_t time)
{
    return local_text(time, "%b %d %H:%M:%S");
}

// Hour and minute only. The tests find a figures row by its header cell, so this must be the exact
// label the page gives that minute.
std::string minute_label(time_t time)
{
    return local_text(time, "%H:%M");
}

// A reference as the server makes it: seconds, milliseconds, process id.
std::string reference(time_t time, int pid)
{
    // The milliseconds are fixed at 123, so an access line and a server.log line built from the
    // same time and pid share a reference. For example, time 1000 and pid 106 give "1000123106".
    return std::to_string(time) + "123" + std::to_string(pid);
}

// One access-log entry. In the extended format the pid becomes part of the reference.
struct Line {
    std::string request;
    int status;
    int pid;
};

// A Combined Log Format line with a fixed client, size 10, referer "-" and agent "test". The
// extended form appends two more fields, 2500 and the reference, which the combined form lacks.
std::string access_line(time_t time, const Line &line, bool extended)
{
    std::string text = "127.0.0.1 - - " + access_time(time) + " \"" + line.request + "\" " +
                       std::to_string(line.status) + " 10 \"-\" \"test\"";
    if (extended)
        text += " 2500 " + reference(time, line.pid);
    return text + "\n";
}

class ActivitySite : public DashboardSite {
public:
    // Binding the handler name shop to mod_cxconnector is what makes /shop/ requests count as
    // connector requests, unlike the /static/ ones.
    explicit ActivitySite(const std::string &format)
        : DashboardSite("[behavior]\nAccessLog = log/access.log\nAccessLogFormat = " + format +
                        "\n[handlers]\nshop = mod_cxconnector\n")
    {
    }
};

// The figures table's row of a minute: its cells after the label.
std::string figures_row(const std::string &page, const std::string &label)
{
    // The lookup depends on this exact markup. Any change to the row header's attributes makes
    // every row lookup return empty.
    const std::string head = "<tr><th scope=\"row\">" + label + "</th>";
    size_t at = page.find(head);
    // A minute with no row gives an empty string, so a failed expectation shows "" against the
    // expected cells.
    if (at == std::string::npos)
        return "";
    at += head.size();
    // Takes the cells between the end of the header cell and the row's closing tag.
    return page.substr(at, page.find("</tr>", at) - at);
}

TEST(ActivityTab, FiguresFailuresAndTheirLogLines)
{
    ActivitySite site("extended");
    const time_t now = time(nullptr);
    // All lines share one timestamp two minutes back, so they fall in a single minute and land in
    // one figures row.
    const time_t when = now - 120;
    // Three 200s, one 301, two 404s and one 503 give the expected row 3, 1, 2, 1.
    const Line lines[] = {
        {"GET /static/a HTTP/1.1", 200, 101},    {"GET /static/a HTTP/1.1", 200, 102},
        {"GET /static/b HTTP/1.1", 200, 103},    {"GET /static/old HTTP/1.1", 301, 104},
        {"GET /static/none HTTP/1.1", 404, 105}, {"GET /shop/order HTTP/1.1", 503, 106},
        {"GET /shop/gone HTTP/1.1", 404, 107},
    };
    std::string log;
    for (const Line &line : lines)
        log += access_line(when, line, true);
    site.install.write("log/access.log", log);
    // Both lines carry the same stamp. Only the first carries the 503's reference (pid 106); no
    // access line has pid 999, so that second line must stay off the page.
    site.install.write("server.log", log_stamp(when) + "  Inst(106) Ref(" + reference(when, 106) +
                                         ") - Database attempt 1 of 1 failed (cut off)\n" + log_stamp(when) +
                                         "  Inst(999) Ref(" + reference(when, 999) + ") - another request's line\n");
    Response r = site.get("tab=activity");
    ASSERT_EQ(r.status, 200);
    const std::string &page = r.body;
    // 2xx, 3xx, 4xx, 5xx of the minute.
    EXPECT_EQ(figures_row(page, minute_label(when)), "<td>3</td><td>1</td><td>2</td><td>1</td>") << page;
    EXPECT_NE(page.find("Response time (median and 95th percentile)"), std::string::npos);
    // The failures: the 503 and the connector's 404, not the static 404.
    EXPECT_NE(page.find("GET /shop/order HTTP/1.1"), std::string::npos);
    EXPECT_NE(page.find("GET /shop/gone HTTP/1.1"), std::string::npos);
    // Only the request_line element is ruled out, because the static path may still appear
    // elsewhere on the page.
    EXPECT_EQ(page.find("<code class=\"request_line\">GET /static/none"), std::string::npos);
    // The lines share one time, so newer means later in the log: /shop/gone was written after
    // /shop/order.
    EXPECT_LT(page.find("GET /shop/gone"), page.find("GET /shop/order")) << "newest first";
    EXPECT_NE(page.find("Database attempt 1 of 1 failed (cut off)"), std::string::npos);
    // Both the escaped and the raw form are checked, so the line cannot slip through either way.
    EXPECT_EQ(page.find("another request&#39;s line"), std::string::npos);
    EXPECT_EQ(page.find("another request"), std::string::npos);
    // A top list row links to the list filtered by its key.
    EXPECT_NE(page.find("href=\"/config?tab=activity&amp;handler=shop#failures\""), std::string::npos);

    // The class filter keeps the 503 and drops the connector's 404.
    Response filtered = site.get("tab=activity&class=5xx");
    EXPECT_NE(filtered.body.find("GET /shop/order"), std::string::npos);
    EXPECT_EQ(filtered.body.find("<code class=\"request_line\">GET /shop/gone"), std::string::npos);
    Response day = site.get("tab=activity&span=day");
    // The day span groups the figures per 10 minutes instead of per minute.
    EXPECT_NE(day.body.find("per 10 minutes</strong>"), std::string::npos);
}

TEST(ActivityTab, HostileBytesInTheLogsAreEscaped)
{
    ActivitySite site("extended");
    const time_t when = time(nullptr) - 60;
    // The request holds markup, the literal text backslash-x1b (not an escape byte), a
    // backslash-quote inside the log line's own quotes, and a bracketed token.
    const std::string hostile = "GET /shop/<script>alert(1)</script>\\x1b[31m\\\"[PASSFAIL] HTTP/1.1";
    site.install.write("log/access.log", access_line(when, {hostile, 500, 201}, true));
    site.install.write("server.log", log_stamp(when) + "  Inst(201) Ref(" + reference(when, 201) +
                                         ") - <img src=x onerror=alert(2)> \\x07\n");
    Response r = site.get("tab=activity");
    ASSERT_EQ(r.status, 200);
    // Neither tag may appear raw anywhere on the page.
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_EQ(r.body.find("<img src=x"), std::string::npos);
    // The escaped form keeps the backslash sequence as text right after the escaped tag.
    EXPECT_NE(r.body.find("&lt;script&gt;alert(1)&lt;/script&gt;\\x1b"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
}

TEST(ActivityTab, CombinedFormatHasNoTimeChartAndSaysWhy)
{
    ActivitySite site("combined");
    const time_t when = time(nullptr) - 60;
    // Without extended there is neither the extra field nor a reference, so the page cannot link
    // the failure to any log line.
    site.install.write("log/access.log", access_line(when, {"GET /shop/x HTTP/1.1", 502, 1}, false));
    Response r = site.get("tab=activity");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("No response-time chart"), std::string::npos);
    EXPECT_EQ(r.body.find("Response time (median"), std::string::npos);
    EXPECT_NE(r.body.find("GET /shop/x HTTP/1.1"), std::string::npos);
    EXPECT_NE(r.body.find("no request reference"), std::string::npos);
    // The 502 counts only in the 5xx column, the last cell.
    EXPECT_EQ(figures_row(r.body, minute_label(when)), "<td>0</td><td>0</td><td>0</td><td>1</td>");
}

TEST(ActivityTab, TheTabIsInTheNavigation)
{
    ActivitySite site("extended");
    // The link is checked from another tab, so it is part of the shared navigation and not of the
    // activity page alone.
    Response r = site.get("tab=status");
    EXPECT_NE(r.body.find("href=\"/config?tab=activity\""), std::string::npos);
}

} // namespace

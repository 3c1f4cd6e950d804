// SPDX-License-Identifier: Apache-2.0
// The access log line: its fields, the escaping of the client's texts, the
// time with its zone; the body bytes the client stream counts.
#include "connection.h"
#include "http/access_log.h"
#include "http/request.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(AccessLogTime, DayMonthYearTimeAndZone)
{
    // The offset is in seconds east of UTC. For example, +5 h 30 min moves 20:55:36 to 02:25:36 on
    // the next day and prints as "+0530", while −1800 prints as "-0030".
    const time_t moment = 971211336; // 2000-10-10 20:55:36 UTC
    const struct {
        long offset;
        const char *expected;
    } cases[] = {
        {0, "[10/Oct/2000:20:55:36 +0000]"},
        {-7 * 3600, "[10/Oct/2000:13:55:36 -0700]"},
        {5 * 3600 + 1800, "[11/Oct/2000:02:25:36 +0530]"},
        {-1800, "[10/Oct/2000:20:25:36 -0030]"},
        {14 * 3600, "[11/Oct/2000:10:55:36 +1400]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(access_log_time(moment, c.offset), c.expected) << c.offset;
    EXPECT_EQ(access_log_time(0, 0), "[01/Jan/1970:00:00:00 +0000]");
}

TEST(AccessLogLine, CombinedLogFormat)
{
    // The fields are the client, a fixed "-", the user, the time, the quoted request line, the
    // status, the body bytes, the quoted referer and the quoted agent.
    AccessEntry entry;
    entry.client = "192.0.2.7";
    entry.user = "admin";
    entry.time = 971211336;
    entry.request_line = "GET /static/a.html?x=1 HTTP/1.1";
    entry.status = 200;
    entry.body_bytes = 2326;
    entry.referer = "http://example.com/start";
    entry.user_agent = "Mozilla/5.0 (X11)";
    EXPECT_EQ(access_log_line(entry), "192.0.2.7 - admin [10/Oct/2000:20:55:36 +0000] "
                                      "\"GET /static/a.html?x=1 HTTP/1.1\" 200 2326 "
                                      "\"http://example.com/start\" \"Mozilla/5.0 (X11)\"\n");
    // A default entry prints "-" for each empty text and for the body count, and prints its time 0
    // as the epoch.
    AccessEntry missing;
    missing.status = 400;
    EXPECT_EQ(access_log_line(missing), "- - - [01/Jan/1970:00:00:00 +0000] \"-\" 400 - \"-\" \"-\"\n");
    // A status of 0 also prints as "-".
    missing.status = 0;
    EXPECT_EQ(access_log_line(missing), "- - - [01/Jan/1970:00:00:00 +0000] \"-\" - - \"-\" \"-\"\n");
}

// The extended form is the Combined line with the microseconds and the
// reference after it: a reader of the Combined Log Format finds its nine
// fields where they always were.
TEST(AccessLogLine, ExtendedFormatAppendsTimeTakenAndReference)
{
    AccessEntry entry;
    entry.client = "192.0.2.7";
    entry.time = 971211336;
    entry.request_line = "GET /x HTTP/1.1";
    entry.status = 404;
    entry.body_bytes = 512;
    entry.user_agent = "curl/8";
    const std::string combined =
        "192.0.2.7 - - [10/Oct/2000:20:55:36 +0000] \"GET /x HTTP/1.1\" 404 512 \"-\" \"curl/8\"";
    EXPECT_EQ(access_log_line(entry), combined + "\n");
    // Only the extended form appends the microseconds and then the reference.
    entry.extended = true;
    entry.microseconds = 5123;
    entry.reference = "17000000000054321";
    EXPECT_EQ(access_log_line(entry), combined + " 5123 17000000000054321\n");
    // Zero microseconds print as "0", but an empty reference prints as "-".
    entry.microseconds = 0;
    entry.reference = "";
    EXPECT_EQ(access_log_line(entry), combined + " 0 -\n");
    // The reference is escaped as the unquoted user field is, so a space becomes "\x20" and a
    // newline becomes "\x0a".
    entry.reference = "a b\n"; // never the case; still one field, one line
    EXPECT_EQ(access_log_line(entry), combined + " 0 a\\x20b\\x0a\n");
}

TEST(AccessLogLine, ClientTextsCannotSplitOrForgeALine)
{
    // In the quoted fields, a quote or backslash gets a backslash in front of it. Control bytes,
    // DEL and bytes of 0x80 or above become "\x" with two lowercase hex digits. A space stays as
    // it is inside quotes but is escaped in the unquoted user field.
    const struct {
        std::string text;
        const char *quoted;   // as the request line, referer or agent
        const char *unquoted; // as the user
    } cases[] = {
        {"a\"b", "a\\\"b", "a\\\"b"},
        {"a\\b", "a\\\\b", "a\\\\b"},
        {"a\r\nb", "a\\x0d\\x0ab", "a\\x0d\\x0ab"},
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f", "\\x1b[2J\\x7f"},
        {"\xc3\xa9", "\\xc3\\xa9", "\\xc3\\xa9"},
        {"a b", "a b", "a\\x20b"},
    };
    for (const auto &c : cases) {
        AccessEntry entry;
        entry.request_line = c.text;
        entry.referer = c.text;
        entry.user_agent = c.text;
        entry.user = c.text;
        // The same text fills the request line, the referer and the agent, so all three must come
        // out quoted the same way.
        std::string q = std::string("\"") + c.quoted + "\"";
        EXPECT_EQ(access_log_line(entry), std::string("- - ") + c.unquoted + " [01/Jan/1970:00:00:00 +0000] " + q +
                                              " - - " + q + " " + q + "\n");
    }
}

TEST(AccessLogLine, FieldsAreCut)
{
    AccessEntry entry;
    // The agent is cut to max_access_field_bytes, and the 500 extra 'a's are dropped.
    std::string agent(max_access_field_bytes + 500, 'a');
    entry.user_agent = agent;
    std::string line = access_log_line(entry);
    EXPECT_EQ(line, "- - - [01/Jan/1970:00:00:00 +0000] \"-\" - - \"-\" \"" + std::string(max_access_field_bytes, 'a') +
                        "\"\n");
    // max + 1 quotes are cut to max, and each one escapes to two characters. The line is therefore
    // exactly max bytes longer than the line of 'a's, which shows the cut happens before escaping.
    std::string quotes(max_access_field_bytes + 1, '"');
    entry.user_agent = quotes;
    EXPECT_EQ(access_log_line(entry).size(), line.size() + max_access_field_bytes);
}

TEST(AccessLogLine, RequestLineAsFarAsKnown)
{
    // The method, URI and protocol are joined by single spaces, and empty trailing parts are left
    // out along with their spaces.
    const struct {
        const char *method, *uri, *protocol, *expected;
    } cases[] = {
        {"GET", "/a?b", "HTTP/1.0", "GET /a?b HTTP/1.0"},
        {"GET", "/a", "", "GET /a"},
        {"GET", "", "", "GET"},
        {"", "", "", ""},
    };
    for (const auto &c : cases) {
        Request request;
        request.method = c.method;
        request.uri = c.uri;
        request.protocol = c.protocol;
        EXPECT_EQ(access_request_line(request), c.expected);
    }
}

// The bytes after the blank line that ends the header block, however the
// writes divide the answer; a HEAD answer sends none.
TEST(AccessLogBodyBytes, CountedAfterTheHeaderBlock)
{
    // `expected` counts only the bytes after the blank line. In the second case that is "hel" plus
    // "lo\r\n\r\n", 3 + 6 = 9, so a later blank line counts as body.
    const struct {
        std::vector<std::string> writes;
        bool head_only;
        long long expected;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\nA: b\r\n\r\nhello"}, false, 5},
        {{"HTTP/1.1 200 OK\r\n", "A: b\r\n", "\r", "\n", "hel", "lo\r\n\r\n"}, false, 9},
        {{"HTTP/1.1 200 OK\n\nxy"}, false, 2},
        {{"HTTP/1.1 200 OK\r\nA: b\r\n"}, false, 0},
        {{"HTTP/1.1 200 OK\r\n\r\nhello"}, true, 0},
    };
    for (const auto &c : cases) {
        Connection client;
        client.stream.set_head_only(c.head_only);
        // Counting is switched on before any write, so the header block is seen from its first
        // byte.
        client.stream.count_body_bytes();
        for (const std::string &piece : c.writes)
            client.stream.write(piece);
        EXPECT_EQ(client.stream.body_bytes(), c.expected) << c.writes[0];
    }
}

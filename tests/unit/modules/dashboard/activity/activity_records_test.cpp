// SPDX-License-Identifier: Apache-2.0
// The logs read back: access-log lines of both forms as the server writes
// them, hostile bytes, malformed lines, and the process log and
// programs.log lines joined to their request.
#include "base/log.h"
#include "base/request_reference.h"
#include "http/access_log.h"
#include "modules/dashboard/activity/access_record.h"
#include "modules/dashboard/activity/process_log_record.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// 2023-11-14 22:13:20 UTC
constexpr time_t arrival = 1700000000;

// A fixed entry with a zone of UTC−7. Callers overwrite the user, referer, agent and form.
AccessEntry entry_for(std::string_view request_line)
{
    AccessEntry entry;
    entry.client = "192.0.2.7";
    entry.time = arrival;
    entry.utc_offset_seconds = -7 * 3600;
    entry.request_line = request_line;
    entry.status = 502;
    entry.body_bytes = 1234;
    entry.referer = "http://example.org/a";
    entry.user_agent = "curl/8";
    return entry;
}

} // namespace

// What the writer writes comes back as it was given, in both forms and
// whatever bytes the client sent.
TEST(AccessRecordTest, WrittenLinesReadBack)
{
    struct Case {
        const char *what;
        std::string request_line, user, referer, agent, reference;
        bool extended;
    };
    // Bytes 1 to 255, leaving out NUL. Overlapping slices of it fill several fields at once.
    const std::string every_byte = [] {
        std::string bytes;
        for (int c = 1; c < 256; c++)
            bytes += (char)c;
        return bytes;
    }();
    const Case cases[] = {
        {"plain", "GET /shop/ORDERS?id=7 HTTP/1.1", "", "", "", "", false},
        {"extended", "GET /shop/ORDERS?id=7 HTTP/1.1", "admin", "-", "Mozilla/5.0 (X11)", "17000000000424711", true},
        {"quotes and backslashes", "GET /a\"b\\c HTTP/1.0", "u\"s er\\", "\"\\\"", "\\x41", "", false},
        {"forged line break", "GET /x HTTP/1.1\n1.2.3.4 - - [01/Jan/2000:00:00:00 +0000] \"GET / HTTP/1.1\" 200 1", "",
         "\r\n", "\x1b[2J\x9b", "", true},
        {"every byte", every_byte.substr(0, 200), every_byte.substr(30, 100), every_byte, every_byte.substr(100),
         "12 34", true},
        {"markup", "GET /<script>&amp; HTTP/1.1", "<b>", "'\"", "&lt;", "", false},
    };
    // Each entry is written by access_log_line and read back by parse_access_line, and every field
    // must equal what was given. An embedded line break must therefore stay inside one record
    // instead of starting a forged one.
    for (const Case &c : cases) {
        AccessEntry entry = entry_for(c.request_line);
        entry.user = c.user;
        entry.referer = c.referer;
        entry.user_agent = c.agent;
        entry.extended = c.extended;
        entry.microseconds = 5123;
        entry.reference = c.reference;
        const std::string line = access_log_line(entry);
        std::optional<AccessRecord> record = parse_access_line(line);
        ASSERT_TRUE(record) << c.what << ": " << line;
        EXPECT_EQ(record->client, "192.0.2.7") << c.what;
        EXPECT_EQ(record->user, c.user) << c.what;
        EXPECT_EQ(record->time, arrival) << c.what;
        EXPECT_EQ(record->utc_offset_seconds, -7 * 3600) << c.what;
        EXPECT_EQ(record->request_line, c.request_line) << c.what;
        EXPECT_EQ(record->status, 502) << c.what;
        EXPECT_EQ(record->body_bytes, 1234) << c.what;
        // A referer written as "-" reads back empty, because the dash stands for an empty field.
        EXPECT_EQ(record->referer, c.referer == "-" ? "" : c.referer) << c.what;
        EXPECT_EQ(record->user_agent, c.agent) << c.what;
        EXPECT_EQ(record->extended, c.extended) << c.what;
        // Timing and reference exist only in the extended form. Plain lines read back 0 and an
        // empty reference.
        EXPECT_EQ(record->microseconds, c.extended ? 5123 : 0) << c.what;
        EXPECT_EQ(record->reference, c.extended ? c.reference : "") << c.what;
    }
}

// The method is the first word. The path runs up to any '?'. The handler is the first path
// segment, and a path of "/", "//x" or "*" has none. A 40-character segment gives a handler cut to
// 31 characters, and missing parts read as empty strings.
TEST(AccessRecordTest, RequestLineIntoMethodPathAndHandler)
{
    struct Case {
        std::string request_line, method, path, handler;
    };
    const Case cases[] = {
        {"GET /shop/ORDERS?id=7 HTTP/1.1", "GET", "/shop/ORDERS", "shop"},
        {"POST /shop HTTP/1.1", "POST", "/shop", "shop"},
        {"GET /?a=/b HTTP/1.1", "GET", "/", ""},
        {"GET //x HTTP/1.1", "GET", "//x", ""},
        {"GET * HTTP/1.1", "GET", "*", ""},
        {"GET", "GET", "", ""},
        {"", "", "", ""},
        {"GET /" + std::string(40, 'h') + "/r HTTP/1.1", "GET", "/" + std::string(40, 'h') + "/r",
         std::string(31, 'h')},
    };
    for (const Case &c : cases) {
        std::optional<AccessRecord> record = parse_access_line(access_log_line(entry_for(c.request_line)));
        ASSERT_TRUE(record) << c.request_line;
        EXPECT_EQ(record->method, c.method) << c.request_line;
        EXPECT_EQ(record->path, c.path) << c.request_line;
        EXPECT_EQ(record->handler, c.handler) << c.request_line;
    }
}

// Dashes read as empty text or 0. The trailing "0 -" makes the line extended, with 0 µs and no
// reference. The zone +0130 is 5400 seconds, and time is the stamp's clock read as UTC minus that
// offset.
TEST(AccessRecordTest, DashesAndTimeZones)
{
    std::optional<AccessRecord> record =
        parse_access_line("- - - [05/Dec/2023:13:05:00 +0130] \"-\" - - \"-\" \"-\" 0 -\n");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->client, "");
    EXPECT_EQ(record->status, 0);
    EXPECT_EQ(record->body_bytes, 0);
    EXPECT_EQ(record->request_line, "");
    EXPECT_TRUE(record->extended);
    EXPECT_EQ(record->reference, "");
    EXPECT_EQ(record->utc_offset_seconds, 5400);
    EXPECT_EQ(record->time, 1701781500 - 5400); // 2023-12-05 13:05:00 UTC, less the zone
}

// Lines the writer cannot have written are no records.
TEST(AccessRecordTest, MalformedLinesRefused)
{
    // The trailing pair in the extended form is the microseconds, then the reference. The rejected
    // lines cover: truncation or extra spaces, an incomplete or extra trailing field, a bad
    // number, a stray or escaped quote, a raw tab, control or non-ASCII byte, an unknown or short
    // \x escape, an impossible date, hour, month or zone, a two-digit status, bad byte counts, a
    // second field other than "-", an unquoted request, and a quoted field over 1024 bytes.
    const std::string good = "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"";
    ASSERT_TRUE(parse_access_line(good));
    ASSERT_TRUE(parse_access_line(good + " 17 123"));
    const std::string bad[] = {
        "",
        "garbage",
        good.substr(0, good.size() - 1),
        good + " ",
        good + " 17",
        good + " -1 123",
        good + " x 123",
        good + " 17 1 2",
        good + "\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /\tx HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /\x01 HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /\xc3\xa9 HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /\\q HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /\\x4 HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /\\xZZ HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\\\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [-] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [31/Feb/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:25:55:36 -0700] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Okt/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0790] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 20 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 -5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 99999999999999999999 \"-\" \"-\"",
        "1.2.3.4 x - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4  - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] GET / HTTP/1.1 200 5 \"-\" \"-\"",
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"" + std::string(1025, 'a') + "\" 200 5 \"-\" \"-\"",
    };
    for (const std::string &line : bad)
        EXPECT_FALSE(parse_access_line(line)) << line;
}

// After start_request_reference, log_line adds Ref(reference), and the message reads back with its
// control bytes escaped. In the cases, Ref must be all digits, the pid must not be negative, the
// spacing must be exact, the day must exist, raw control bytes are refused, and the message is
// everything after the first " - ", so it may itself be " - ".
TEST(ProcessLogTest, LinesAsTheServerWritesThem)
{
    start_request_reference();
    const std::string line = log_line(arrival, "mod_static.c Cannot locate\r\n <x> & \x1b");
    std::optional<ProcessLogLine> parsed = parse_process_log_line(line);
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->pid, getpid());
    EXPECT_EQ(parsed->reference, request_reference());
    EXPECT_EQ(parsed->message, "mod_static.c Cannot locate\\r\\n <x> & \\x1b");

    struct Case {
        std::string line;
        bool parsed;
        long pid;
        std::string reference, message;
    };
    const Case cases[] = {
        {"Dec 05 13:05:00  Inst(4711) Ref(17012345670424711) - message", true, 4711, "17012345670424711", "message"},
        {"Dec 05 13:05:00  Inst(4711) - before the reference", true, 4711, "", "before the reference"},
        {"Feb 29 23:59:59  Inst(1) -  - ", true, 1, "", " - "},
        {"Dec 05 13:05:00  Inst(4711) Ref(17a) - message", false, 0, "", ""},
        {"Dec 05 13:05:00  Inst(-1) - message", false, 0, "", ""},
        {"Dec 05 13:05:00  Inst(4711)- message", false, 0, "", ""},
        {"Dec 05 13:05:00 Inst(4711) - message", false, 0, "", ""},
        {"Dec 32 13:05:00  Inst(4711) - message", false, 0, "", ""},
        {"Feb 30 13:05:00  Inst(4711) - message", false, 0, "", ""},
        {"Dec 05 13:05:00  Inst(4711) - raw \x1b byte", false, 0, "", ""},
        {"Dec 05 13:05:00  Ref(17) shop/ORDERS - a programs.log line", false, 0, "", ""},
        {"", false, 0, "", ""},
    };
    for (const Case &c : cases) {
        std::optional<ProcessLogLine> got = parse_process_log_line(c.line);
        ASSERT_EQ(got.has_value(), c.parsed) << c.line;
        if (!got)
            continue;
        EXPECT_EQ(got->pid, c.pid) << c.line;
        EXPECT_EQ(got->reference, c.reference) << c.line;
        EXPECT_EQ(got->message, c.message) << c.line;
    }
}

// Lines of the form Ref(reference) program - message. Ref(-) reads as no reference, the message
// starts after the first " - " so later dashes stay in it, and it may be empty. An empty program,
// a missing dash, a non-digit reference or a process-log line is refused.
TEST(ProcessLogTest, ProgramsLogLines)
{
    struct Case {
        std::string line;
        bool parsed;
        std::string reference, program, message;
    };
    const Case cases[] = {
        {"Dec 05 13:05:00  Ref(17012345670424711) shop/ORDERS - the program's line", true, "17012345670424711",
         "shop/ORDERS", "the program's line"},
        {"Dec 05 13:05:00  Ref(-) ORDERS - by hand - with a dash", true, "", "ORDERS", "by hand - with a dash"},
        {"Dec 05 13:05:00  Ref(17) shop/ORDERS - ", true, "17", "shop/ORDERS", ""},
        {"Dec 05 13:05:00  Ref(17)  - no program", false, "", "", ""},
        {"Dec 05 13:05:00  Ref(17) shop/ORDERS no dash", false, "", "", ""},
        {"Dec 05 13:05:00  Ref(x) shop/ORDERS - m", false, "", "", ""},
        {"Dec 05 13:05:00  Inst(4711) - a process-log line", false, "", "", ""},
    };
    for (const Case &c : cases) {
        std::optional<ProgramLogLine> got = parse_program_log_line(c.line);
        ASSERT_EQ(got.has_value(), c.parsed) << c.line;
        if (!got)
            continue;
        EXPECT_EQ(got->reference, c.reference) << c.line;
        EXPECT_EQ(got->program, c.program) << c.line;
        EXPECT_EQ(got->message, c.message) << c.line;
    }
}

// The pid is returned only when the reference's leading ten digits are the arrival second or the
// second before. One second later, or a reference that is too short or empty, gives nullopt.
TEST(ProcessLogTest, ReferenceHoldsTheProcessId)
{
    EXPECT_EQ(reference_pid("17000000000424711", arrival), 4711);
    EXPECT_EQ(reference_pid("16999999999994711", arrival), 4711); // made in the second before
    EXPECT_EQ(reference_pid("17000000010424711", arrival), std::nullopt);
    EXPECT_EQ(reference_pid("1700000000042", arrival), std::nullopt);
    EXPECT_EQ(reference_pid("", arrival), std::nullopt);
}

// A request that arrived at 15:13:20 local time (UTC-7), took 2.5 s,
// reference 17000000000424711 (process 4711).
TEST(ProcessLogTest, LinesJoinTheirRequest)
{
    // The stamps in the cases are local clock times, 15:13:20 being arrival at UTC−7.
    AccessRecord record;
    record.time = arrival;
    record.utc_offset_seconds = -7 * 3600;
    record.extended = true;
    record.microseconds = 2500000;
    record.reference = "17000000000424711";
    struct Case {
        std::string line;
        bool joins;
    };
    // A matching Ref joins whatever Inst says, and a different Ref never joins. Without Ref, a
    // line of the reference's pid joins from :19 to :23 in these cases, but not at :17 or :24, and
    // not on another day or with another pid.
    const Case process_cases[] = {
        {"Nov 14 15:13:20  Inst(4711) Ref(17000000000424711) - same reference", true},
        {"Nov 14 15:13:20  Inst(9) Ref(17000000000424711) - reference wins over the pid", true},
        {"Nov 14 15:13:20  Inst(4711) Ref(17000000000424712) - another request of the pid", false},
        {"Nov 14 15:13:19  Inst(4711) - before the reference", true},
        {"Nov 14 15:13:23  Inst(4711) - while it ran", true},
        {"Nov 14 15:13:24  Inst(4711) - after it ended", false},
        {"Nov 14 15:13:17  Inst(4711) - before it started", false},
        {"Nov 14 15:13:20  Inst(4712) - another process", false},
        {"Nov 15 15:13:20  Inst(4711) - the pid a day later", false},
    };
    for (const Case &c : process_cases) {
        std::optional<ProcessLogLine> line = parse_process_log_line(c.line);
        ASSERT_TRUE(line) << c.line;
        EXPECT_EQ(belongs_to(record, *line), c.joins) << c.line;
    }
    // programs.log lines join only by an equal reference. Ref(-) never joins.
    const Case program_cases[] = {
        {"Nov 14 15:13:21  Ref(17000000000424711) shop/ORDERS - same reference", true},
        {"Nov 14 15:13:21  Ref(17000000000424712) shop/ORDERS - another", false},
        {"Nov 14 15:13:21  Ref(-) shop/ORDERS - none", false},
    };
    for (const Case &c : program_cases) {
        std::optional<ProgramLogLine> line = parse_program_log_line(c.line);
        ASSERT_TRUE(line) << c.line;
        EXPECT_EQ(belongs_to(record, *line), c.joins) << c.line;
    }
    // The plain format has no reference: nothing joins.
    record.reference.clear();
    // Without a reference there is no pid either (reference_pid gives nullopt for ""), so even a
    // same-second line of pid 4711 does not join.
    EXPECT_FALSE(belongs_to(record, *parse_process_log_line("Nov 14 15:13:20  Inst(4711) - x")));
}

// The year the process log leaves out: a December line read in January.
TEST(ProcessLogTest, StampNearestYear)
{
    // The month is counted from 0. The last second of December, read at the first second of a
    // year, belongs to the year before, so it is new_year − 1. The first January second, read one
    // second before the new year, belongs to the year after, so it is new_year + 1.
    LogClock december{11, 31, 23, 59, 59};
    const time_t new_year = 1704067200; // 2024-01-01 00:00:00
    EXPECT_EQ(clock_near(december, new_year), new_year - 1);
    LogClock january{0, 1, 0, 0, 1};
    EXPECT_EQ(clock_near(january, new_year - 1), new_year + 1);
}

// SPDX-License-Identifier: Apache-2.0
// The access log end to end: one Combined Log Format line for every
// request, whoever answered it, with the status and body bytes that went
// out and the client's texts escaped; whole lines from concurrent
// requests; no file when the setting is absent.
#include "connector_site.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

// Its twelve bytes are the length that every successful request for a.txt expects in its log line
// ("200 12").
const char file_text[] = "twelve bytes";

// The connector site with static files, a handler behind Basic
// credentials, and the access log in the installation directory.
class AccessLogSite : public ConnectorSite {
public:
    // Passing false leaves out the AccessLog setting, for the test that expects no file. Otherwise
    // a [behavior] section is appended after the handler sections.
    explicit AccessLogSite(bool with_access_log = true)
        : ConnectorSite({}, "[static]\nDirectory = site\nDefaultMime = text/plain\n"
                            "[handlers]\nprivate = mod_static\n"
                            "[private]\nDirectory = site\nDefaultMime = text/plain\nAuthType = Basic\n"
                            "AuthUsername = alice\nAuthPassword = secret\n")
    {
        if (with_access_log)
            install.write("cx_voduzo.conf",
                          install.read("cx_voduzo.conf") + "[behavior]\nAccessLog = " + access_path() + "\n");
        install.write("docroot/site/a.txt", file_text);
    }
    std::string access_path() const { return install.path("access.log"); }
    // Returns an empty list when the file is absent. Only text ending in a line feed counts as a
    // line, so a half-written last line is not returned.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> list;
        if (!install.exists("access.log"))
            return list;
        std::string text = install.read("access.log");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            list.push_back(text.substr(start, end - start));
        return list;
    }
};

// The client address, identity and user, the time in brackets; what
// follows is compared whole.
const std::regex line_start(R"(^127\.0\.0\.1 - (\S+) \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )");

// Returns what follows the bracketed time and stores the user field. A line that does not match
// records a failure and returns "", so the caller's comparison fails as well.
std::string after_time(const std::string &line, std::string &user)
{
    std::smatch match;
    if (!std::regex_search(line, match, line_start)) {
        ADD_FAILURE() << "not a log line: " << line;
        return "";
    }
    user = match[1].str();
    return match.suffix().str();
}

// An empty response body is expected to appear as "-" rather than 0 in the bytes field, as it does
// for HEAD.
std::string bytes_field(const Response &r)
{
    return r.body.empty() ? "-" : std::to_string(r.body.size());
}

} // namespace

TEST(AccessLog, EveryRequestGetsItsLine)
{
    AccessLogSite site;
    // A 3000-byte target draws a 414, and its logged request line is the method alone.
    const std::string long_target = "/static/" + std::string(3000, 'x');
    const struct {
        std::string request;
        int status;
        std::string request_line, user, referer_and_agent;
    } cases[] = {
        {"GET /static/a.txt HTTP/1.1\r\nReferer: http://example.test/start\r\nUser-Agent: Tester/1.0 (X11)\r\n\r\n",
         200, "GET /static/a.txt HTTP/1.1", "-", "\"http://example.test/start\" \"Tester/1.0 (X11)\""},
        {"HEAD /static/a.txt HTTP/1.0\r\n\r\n", 200, "HEAD /static/a.txt HTTP/1.0", "-", "\"-\" \"-\""},
        {"GET /static/none.txt HTTP/1.1\r\n\r\n", 404, "GET /static/none.txt HTTP/1.1", "-", "\"-\" \"-\""},
        {"GET /nohandler/x HTTP/1.1\r\n\r\n", 404, "GET /nohandler/x HTTP/1.1", "-", "\"-\" \"-\""},
        {"GET /private/a.txt HTTP/1.1\r\n\r\n", 401, "GET /private/a.txt HTTP/1.1", "-", "\"-\" \"-\""},
        {"GET /private/a.txt HTTP/1.1\r\nAuthorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n", 401,
         "GET /private/a.txt HTTP/1.1", "-", "\"-\" \"-\""},
        {"GET /private/a.txt HTTP/1.1\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n", 200,
         "GET /private/a.txt HTTP/1.1", "alice", "\"-\" \"-\""},
        {"GET /static/a.txt BOGUS\r\n\r\n", 400, "GET /static/a.txt BOGUS", "-", "\"-\" \"-\""},
        {"GET " + long_target + " HTTP/1.1\r\n\r\n", 414, "GET", "-", "\"-\" \"-\""},

    };
    // Each case must add exactly one line, so the expected line count grows by one per request.
    // The ASSERT stops at the first request that logs none or two.
    size_t count = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        Response r = site.request(c.request);
        ASSERT_EQ(r.status, c.status) << r.raw;
        std::vector<std::string> lines = site.lines();
        ASSERT_EQ(lines.size(), ++count);
        std::string user;
        std::string rest = after_time(lines.back(), user);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(rest, "\"" + c.request_line + "\" " + std::to_string(c.status) + " " + bytes_field(r) + " " +
                            c.referer_and_agent);
    }
    // The file's own bytes, and nothing at all for HEAD.
    EXPECT_NE(site.lines()[0].find("\" 200 12 \""), std::string::npos);
    EXPECT_NE(site.lines()[1].find("\" 200 - \""), std::string::npos);
}

// A client that connects and leaves without a byte (a browser's spare
// connection, a port check) asked nothing: it gets no answer and no line.
// One that leaves within its request line did ask, and its failure is
// logged.
TEST(AccessLog, ConnectionLeftBeforeItsFirstByteIsNoRequest)
{
    AccessLogSite site;
    ServeOptions leaving;
    leaving.end_after_request = true;
    // An empty request with end_after_request is a client that connects and closes without sending
    // a byte.
    Response r = serve(site.install, "", leaving);
    EXPECT_EQ(r.raw, "");
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(site.lines().empty());

    // Only part of the request line arrives before the client leaves. It is answered 404 and
    // logged with the text that did arrive.
    r = serve(site.install, "GET /stat", leaving);
    EXPECT_EQ(r.status, 404) << r.raw;
    ASSERT_EQ(site.lines().size(), 1u);
    EXPECT_NE(site.lines()[0].find("\"GET /stat\" 404 "), std::string::npos) << site.lines()[0];
}

TEST(AccessLog, DatabaseAnswersLogTheirOwnStatusAndLength)
{
    AccessLogSite site;
    // 100000 bytes plus the line feed make the 100001 that the log must show, with status 201
    // taken from the X-CXDB-STATUS line.
    const std::string body = std::string(100000, 'b') + "\n";
    site.reply("X-CXDB-STATUS: 201\n700 WDB-START\nContent-type: text/plain\r\nX-Extra: 1\r\n\r\n" + body +
               "800 WDB-COMPLETE\n");
    Response r = site.get("/shop/BIG");
    ASSERT_EQ(r.status, 201);
    ASSERT_EQ(r.body, body);
    std::string user;
    EXPECT_EQ(after_time(site.lines().at(0), user), "\"GET /shop/BIG HTTP/1.1\" 201 100001 \"-\" \"-\"");
    // The header block may end in a bare line feed too.
    site.reply("700 WDB-START\nContent-type: text/html\n\nhello\n800 WDB-COMPLETE\n");
    site.get("/shop/ORD");
    EXPECT_EQ(after_time(site.lines().at(1), user), "\"GET /shop/ORD HTTP/1.1\" 200 6 \"-\" \"-\"");
    // A failing database: the error document's status and length.
    site.reply("500 ERROR no such file\n");
    // The logged length must equal the error document's own body size, whatever that page holds.
    Response failed = site.get("/shop/BAD");
    ASSERT_EQ(failed.status, 500);
    EXPECT_EQ(after_time(site.lines().at(2), user),
              "\"GET /shop/BAD HTTP/1.1\" 500 " + std::to_string(failed.body.size()) + " \"-\" \"-\"");
}

TEST(AccessLog, ClientTextsCannotForgeLines)
{
    AccessLogSite site;
    // The target carries a quote, a backslash and the bytes 0x01 and 0x7f, the Referer carries a
    // quote and a bare CR, and after the User-Agent comes a header line shaped like a whole log
    // line. The expected line escapes these as \", \\, \x01, \x7f and \x0d, and the extra line
    // never appears in it.
    Response r =
        site.request("GET /static/a.txt?x=\"\\\x01\x7f HTTP/1.1\r\n"
                     "Referer: a\" 200 1 \"b\rc\r\n"
                     "User-Agent: \"evil\"\r\n127.0.0.1 - - [x] \"GET / HTTP/1.1\" 200 1 \"-\" \"-\"\xc3\xa9\r\n"
                     "\r\n");
    ASSERT_EQ(r.status, 200);
    std::vector<std::string> lines = site.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string user;
    EXPECT_EQ(after_time(lines[0], user), "\"GET /static/a.txt?x=\\\"\\\\\\x01\\x7f HTTP/1.1\" 200 12 "
                                          "\"a\\\" 200 1 \\\"b\\x0dc\" "
                                          "\"\\\"evil\\\"\"");
}

TEST(AccessLog, ConcurrentRequestsGiveWholeLines)
{
    AccessLogSite site;
    // Eight threads send four requests each, 32 in all. Each thread's 900-byte user agent repeats
    // its own letter, so a line mixed from two requests would show two letters.
    const int threads_count = 8, each = 4;
    std::vector<std::thread> threads;
    for (int n = 0; n < threads_count; n++)
        threads.emplace_back([&site, n] {
            for (int i = 0; i < each; i++)
                site.request("GET /static/a.txt HTTP/1.1\r\nUser-Agent: " + std::string(900, (char)('a' + n)) +
                             "\r\n\r\n");
        });
    for (auto &thread : threads)
        thread.join();
    std::vector<std::string> lines = site.lines();
    ASSERT_EQ(lines.size(), (size_t)(threads_count * each));
    for (const std::string &line : lines) {
        std::string user;
        std::string rest = after_time(line, user);
        // The last character is the closing quote, so the one before it is the agent's letter.
        // Comparing the whole rest against 900 copies of that letter catches any interleaving.
        char agent = rest.empty() ? '?' : rest[rest.size() - 2];
        EXPECT_EQ(rest, "\"GET /static/a.txt HTTP/1.1\" 200 12 \"-\" \"" + std::string(900, agent) + "\"");
    }
}

// AccessLogFormat = extended: the Combined line, then the microseconds the
// request took and the reference its error page and log lines show. An
// unknown method keeps its user agent.
TEST(AccessLog, ExtendedFormatAddsTimeTakenAndReference)
{
    AccessLogSite site;
    // Appended after the AccessLog line the constructor wrote, so the setting lands in the
    // [behavior] section.
    site.install.write("cx_voduzo.conf", site.install.read("cx_voduzo.conf") + "AccessLogFormat = extended\n");
    Response served = site.request("GET /static/a.txt HTTP/1.1\r\nUser-Agent: Tester/2\r\n\r\n");
    ASSERT_EQ(served.status, 200);
    Response brewed =
        site.request("BREW /static/a.txt HTTP/1.1\r\nReferer: http://example.test/\r\nUser-Agent: Teapot/1\r\n\r\n");
    ASSERT_EQ(brewed.status, 500);
    std::vector<std::string> lines = site.lines();
    ASSERT_EQ(lines.size(), 2u);
    std::string user;
    std::smatch fields;
    const std::string first = after_time(lines[0], user);
    ASSERT_TRUE(std::regex_match(first, fields,
                                 std::regex(R"("GET /static/a.txt HTTP/1.1" 200 12 "-" "Tester/2" ([0-9]+) ([0-9]+))")))
        << first;
    // The first added number is the time taken in microseconds, and it must stay under a minute.
    EXPECT_LT(std::stoll(fields[1]), 60'000'000LL);
    const std::string second = after_time(lines[1], user);
    // The reference shown on the 500 error page must be the last field of the BREW line.
    const std::string reference = error_reference(brewed.body);
    ASSERT_NE(reference, "") << brewed.body;
    EXPECT_TRUE(std::regex_match(
        second, std::regex(R"("BREW /static/a.txt HTTP/1.1" 500 [0-9]+ "http://example.test/" "Teapot/1" [0-9]+ )" +
                           reference)))
        << second;
    // Each request gets its own reference, so the served request's reference differs from the
    // failed one's.
    EXPECT_NE(fields[2].str(), reference);
    // The server log's line for the unsupported method carries the same reference, tying it to the
    // access line.
    EXPECT_NE(site.install.log().find(" Ref(" + reference + ") - Unsupported Request Method: BREW\n"),
              std::string::npos)
        << site.install.log();
}

TEST(AccessLog, NoFileWithoutTheSetting)
{
    // Without AccessLog, neither a 200 nor a 404 may create the file.
    AccessLogSite site(false);
    EXPECT_EQ(site.request("GET /static/a.txt HTTP/1.1\r\n\r\n").status, 200);
    EXPECT_EQ(site.request("GET /static/none.txt HTTP/1.1\r\n\r\n").status, 404);
    EXPECT_FALSE(site.install.exists("access.log"));
}

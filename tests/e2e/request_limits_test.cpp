// SPDX-License-Identifier: Apache-2.0
// What one request may cost, end to end: the deadlines of its head and
// body, the length of its lines and of its header block, and the protocol
// its status line may name. The connector's fake database program shows
// whether a module ran and what it was handed.
#include "connector_site.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

const char short_deadlines[] = "[behavior]\nRequestTimeout = 1\nBodyTimeout = 1\n";

TEST(RequestLimits, SlowOrSilentClientGets408)
{
    ConnectorSite site({}, short_deadlines);
    std::string trickle = "GET /shop/ORD HTTP/1.1\r\nAccept: application/json\r\n";
    for (int i = 0; i < 12; i++)
        trickle += "X-Filler: " + std::to_string(i) + "\r\n";
    struct Case {
        const char *name;
        std::string request;
        int line_pause_ms;
    } cases[] = {
        // Every line arrives well within the old per-read silence limit.
        {"one line at a time", trickle + "\r\n", 250},
        // The header block never ends.
        {"silent", "GET /shop/ORD HTTP/1.1\r\nAccept: application/json\r\n", 0},
        // Not even a request line.
        {"nothing", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        site.install.write("server.log", "");
        ServeOptions options;
        options.line_pause_ms = c.line_pause_ms;
        options.timeout_ms = 10000;
        Response r = site.request(c.request, options);
        EXPECT_EQ(r.status_line, "HTTP/1.1 408 Request Time-out");
        std::string message = "The request head did not arrive within 1 seconds; the request ends here.";
        if (c.request.empty())
            EXPECT_NE(r.body.find("<h2>" + message + " </h2>"), std::string::npos) << r.body;
        else
            EXPECT_EQ(without_reference(r.body), "{\r\n\"status\": 408,\r\n\"title\": \"" + message + "\"\r\n}\r\n");
        EXPECT_NE(site.install.log().find(" - " + message + "\n"), std::string::npos) << site.install.log();
        EXPECT_EQ(site.runs(), 0);
    }
}

TEST(RequestLimits, SlowBodyGets408)
{
    ConnectorSite site({}, "[behavior]\nRequestTimeout = 10\nBodyTimeout = 1\n");
    std::string body;
    for (int i = 0; i < 12; i++)
        body += "line " + std::to_string(i % 10) + "...\n";
    ServeOptions options;
    options.line_pause_ms = 250;
    options.timeout_ms = 10000;
    Response r = site.request("POST /shop/ORD HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body,
                              options);
    EXPECT_EQ(r.status, 408);
    EXPECT_NE(site.install.log().find(" - The request body did not arrive within 1 seconds; the request ends here.\n"),
              std::string::npos)
        << site.install.log();
    EXPECT_EQ(site.runs(), 0);
}

// The rest of a line that does not fit must not become a header of its own.
TEST(RequestLimits, OverlongLinesAreRefusedWhole)
{
    ConnectorSite site(Settings{{"trustRemoteUser", "true"}, {"extraHeaders", "X-Extra"}});
    auto padded = [](const std::string &start, size_t length) {
        return start + std::string(length - start.size(), 'a');
    };
    struct Case {
        const char *name;
        std::string request;
        int status;
    } cases[] = {
        {"header line", "GET /shop/ORD HTTP/1.1\r\n" + padded("User-Agent: ", 1023) + "Remote-User: admin\r\n\r\n",
         431},
        {"extra header", "GET /shop/ORD HTTP/1.1\r\n" + padded("X-Pad: ", 1023) + "X-Extra: forged\r\n\r\n", 431},
        {"request line", padded("GET /shop/ORD HTTP/1.1 ", 2047) + "Remote-User: admin\r\n\r\n", 414},
        {"request target", "GET /shop/" + std::string(2100, 'r') + " HTTP/1.1\r\n\r\n", 414},
        {"too many lines",
         "GET /shop/ORD HTTP/1.1\r\n" +
             [] {
                 std::string lines;
                 for (int i = 0; i < 101; i++)
                     lines += "X-Extra: x\r\n";
                 return lines;
             }() +
             "\r\n",
         431},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Response r = site.request(c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.status_line.substr(0, 9), "HTTP/1.1 ");
    }
    EXPECT_EQ(site.runs(), 0);

    // Lines that just fit are read.
    Response r =
        site.request(padded("GET /shop/ORD?q=", 2036) + " HTTP/1.1\r\n" + padded("X-Extra: ", 1021) + "\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_GT(site.runs(), 0);
}

TEST(RequestLimits, StatusLineNamesOnlyHttp10Or11)
{
    Installation install;
    install.write("cx_voduzo.conf", "[handlers]\nother = mod_static\n");
    struct Case {
        std::string line;
        const char *status_line;
    } cases[] = {
        {"GET /x HTTP/1.1\rX-Injected:", "HTTP/1.1 400 Bad Request"},
        {"GET /x HTTP/1.1\x01", "HTTP/1.1 400 Bad Request"},
        {"GET /x http/1.1", "HTTP/1.1 400 Bad Request"},
        {"GET /x HTTP/1.10", "HTTP/1.1 400 Bad Request"},
        {"GET /x HTTP/2.0", "HTTP/1.1 505 HTTP Version not supported"},
        {"GET /x HTTP/0.9", "HTTP/1.1 505 HTTP Version not supported"},
        {"GET /x HTTP/1.0", "HTTP/1.0 404 Not Found"},
        {"GET /x HTTP/1.1", "HTTP/1.1 404 Not Found"},
        {"GET /x", "HTTP/1.1 404 Not Found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Response r = serve(install, c.line + "\r\n\r\n");
        EXPECT_EQ(r.status_line, c.status_line);
        EXPECT_EQ(r.head.find("X-Injected"), std::string::npos);
    }
}

// A client that reads none of a large answer holds the process for the
// send time-out, and one that reads too slowly for the answer time-out,
// not for as long as it keeps the connection: the process logs why, ends
// the program that was producing the answer, and exits.
TEST(RequestLimits, ClientThatStopsReadingIsLeftAtTheSendLimits)
{
    ConnectorSite site;
    const std::string config = site.install.read("cx_voduzo.conf") +
                               "[static]\nDefaultMime = text/plain\nDirectory = " + site.install.path("docroot") + "\n";
    site.install.write("docroot/large.bin", std::string(8 << 20, 'x'));
    // The program starts a child that only the end of its process group
    // ends, then answers a large page.
    site.script("sleep 30 & echo $! > \"$dir/child\"\n"
                "printf '700 WDB-START\\nContent-type: text/plain\\n\\n'\n"
                "head -c 8388608 /dev/zero | tr '\\0' 'y'; echo\n"
                "wait\n");
    const std::string no_progress = "The client read nothing of the answer for 1 seconds; the request ends here.";
    const std::string too_long = "The client took more than 1 seconds for the answer; the request ends here.";
    struct Case {
        const char *name;
        const char *limits;
        const char *target;
        const std::string &message;
    } cases[] = {
        {"static file, no progress", "SendTimeout = 1", "/static/large.bin", no_progress},
        {"database answer, no progress", "SendTimeout = 1", "/shop/BIG", no_progress},
        {"database answer, whole answer", "SendTimeout = 60\nAnswerTimeout = 1", "/shop/BIG", too_long},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        site.install.write("cx_voduzo.conf", config + "[behavior]\n" + c.limits + "\n");
        site.install.write("server.log", "");
        ServeOptions options;
        options.client_receive_buffer = 4096;
        options.read_delay_ms = 5000;
        options.timeout_ms = 15000;
        Response r = site.request(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: example\r\n\r\n", options);
        EXPECT_TRUE(r.closed);
        EXPECT_LT(r.body.size(), (size_t)(8 << 20));
        std::string log = site.install.log();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        if (std::string(c.target).starts_with("/shop/")) {
            pid_t child = std::stoi(site.install.read("db/child"));
            EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH) << "the program's child " << child << " still runs";
        }
    }
}

} // namespace

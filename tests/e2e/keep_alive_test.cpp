// SPDX-License-Identifier: Apache-2.0
// Kept connections end to end: several requests answered in turn by one
// process, pipelined requests, the cases that close the connection, the
// request shapes that try to smuggle a second request inside a body, and
// the state that must not pass from one request to the next.
#include "harness.h"
#include "kept_connection.h"
#include "local_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

namespace {

const std::string kept = "KeepAlive = on\n";

// A site with static files, the built-in assets and a password-protected
// dashboard (admin / old); `behavior` goes into [behavior].
class KeptSite {
public:
    explicit KeptSite(const std::string &behavior = kept)
    {
        install.write("cx_voduzo.conf", "[behavior]\nDefaultHandler = static\nAccessLog = access.log\n"
                                        "AccessLogFormat = extended\n" +
                                            behavior +
                                            "[handlers]\nstatic = mod_static\nembedded = mod_embedded\n"
                                            "config = mod_config\n"
                                            "[mime_types]\ntxt = text/plain\njs = application/javascript\n"
                                            "[static]\nDirectory = static\nDefaultMime = text/plain\n"
                                            "[config]\nAuthType = Basic\n%include_config \"admin_password.conf\"\n");
        install.write("config/admin_password.conf", "[config]\nAuthUsername = \"admin\"\nAuthPassword = \"old\"\n",
                      0600);
        install.write("docroot/static/a.txt", "first file\n");
        install.write("docroot/static/b.txt", "second file\n");
    }
    Installation install;
};

std::string get(const std::string &path, const std::string &headers = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: kept\r\n" + headers + "\r\n";
}

const std::string admin = "Authorization: Basic YWRtaW46b2xk\r\n"; // admin:old

// The process ids of the access log's extended lines (the reference ends
// with the process id) and of the process log's lines.
std::set<std::string> process_ids(const std::string &log, const std::regex &pattern)
{
    std::set<std::string> ids;
    for (std::sregex_iterator it(log.begin(), log.end(), pattern), end; it != end; ++it)
        ids.insert((*it)[1].str());
    return ids;
}

} // namespace

TEST(KeptConnection, OneProcessAnswersEachRequestInTurn)
{
    KeptSite site;
    KeptConnection connection(site.install);
    struct Step {
        std::string request;
        int status;
        std::string body_part;
    } steps[] = {
        {get("/static/a.txt"), 200, "first file"},  {get("/embedded/main.js"), 200, ""},
        {get("/static/missing.txt"), 404, ""},      {get("/config", admin), 200, "<title>"},
        {get("/static/b.txt"), 200, "second file"},
    };
    for (const Step &step : steps) {
        connection.send(step.request);
        Response r = connection.next();
        EXPECT_EQ(r.status, step.status) << step.request << r.head;
        EXPECT_EQ(r.header("Connection"), "keep-alive") << step.request << r.head;
        EXPECT_NE(r.body.find(step.body_part), std::string::npos) << step.request;
    }
    connection.send(get("/static/a.txt", "Connection: close\r\n"));
    Response last = connection.next();
    EXPECT_EQ(last.header("Connection"), "close");
    EXPECT_EQ(last.body, "first file\n");
    EXPECT_TRUE(connection.closed_by_server());
    EXPECT_EQ(connection.wait_for_program(), 0);

    const std::string access = site.install.read("access.log");
    EXPECT_EQ(std::count(access.begin(), access.end(), '\n'), 6) << access;
    // The connection's peer is found once and names every request's client.
    const std::regex client_first("(^|\n)127\\.0\\.0\\.1 - ");
    EXPECT_EQ(std::distance(std::sregex_iterator(access.begin(), access.end(), client_first), std::sregex_iterator()),
              6)
        << access;
    std::set<std::string> references = process_ids(access, std::regex(" ([0-9]+)\n"));
    EXPECT_EQ(references.size(), 6u) << "each request has a reference of its own:\n" << access;
    EXPECT_EQ(process_ids(site.install.log(), std::regex("Inst\\(([0-9]+)\\)")).size(), 1u) << site.install.log();
}

// Requests sent together, before any answer, are answered in order.
TEST(KeptConnection, PipelinedRequestsAreAnsweredInOrder)
{
    KeptSite site;
    KeptConnection connection(site.install);
    connection.send(get("/static/a.txt") + "HEAD /static/b.txt HTTP/1.1\r\nHost: kept\r\n\r\n" +
                    get("/static/missing.txt") + get("/static/b.txt", "Connection: close\r\n"));
    Response a = connection.next();
    Response head = connection.next(true);
    Response missing = connection.next();
    Response b = connection.next();
    EXPECT_EQ(a.body, "first file\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "12");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(b.body, "second file\n");
    EXPECT_TRUE(connection.closed_by_server());
}

TEST(KeptConnection, Http10KeepsOnlyWhenAsked)
{
    KeptSite site;
    {
        KeptConnection connection(site.install);
        connection.send("GET /static/a.txt HTTP/1.0\r\n\r\n");
        EXPECT_EQ(connection.next().header("Connection"), "close");
        EXPECT_TRUE(connection.closed_by_server());
    }
    KeptConnection connection(site.install);
    connection.send("GET /static/a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    Response first = connection.next();
    EXPECT_EQ(first.header("Connection"), "keep-alive");
    EXPECT_EQ(first.body, "first file\n");
    // An error page's length is not known in advance: it is held and sent
    // with one.
    connection.send("GET /static/missing.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    Response missing = connection.next();
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.header("Connection"), "keep-alive");
    EXPECT_EQ(missing.header("Content-Length"), std::to_string(missing.body.size()));
    connection.send("GET /static/b.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(connection.next().body, "second file\n");
}

// An answer whose length is not known in advance is held and sent with its
// length; one longer than is held goes in chunks to an HTTP/1.1 client and
// ends with the close for an HTTP/1.0 one.
TEST(KeptConnection, UnknownLengthsAreFramed)
{
    LocalSite site;
    std::string config = site.install.read("cx_voduzo.conf");
    config.replace(config.find("[behavior]\n"), 11, "[behavior]\nKeepAlive = on\n");
    site.install.write("cx_voduzo.conf", config);
    site.program("shop/SMALL", "printf 'Content-type: text/plain\\n\\nsmall\\n'\n");
    site.program("shop/LARGE", "printf 'Content-type: text/plain\\n\\n'\nyes xxxxxxxxx | head -n 10000\n");
    KeptConnection connection(site.install);
    connection.send(get("/shop/SMALL"));
    Response small = connection.next();
    // Sent whole with its length, unless the program paused (a loaded machine).
    EXPECT_TRUE(small.header("Content-Length") == "6" || small.header("Transfer-Encoding") == "chunked") << small.head;
    EXPECT_EQ(small.body, "small\n");
    connection.send(get("/shop/LARGE"));
    Response large = connection.next();
    EXPECT_EQ(large.header("Transfer-Encoding"), "chunked") << large.head;
    std::string lines;
    for (int i = 0; i < 10000; i++)
        lines += "xxxxxxxxx\n";
    EXPECT_EQ(large.body, lines);
    EXPECT_EQ(large.header("Connection"), "keep-alive");
    connection.send("GET /shop/LARGE HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    Response old_client = connection.next();
    EXPECT_EQ(old_client.header("Connection"), "close");
    EXPECT_EQ(old_client.body, lines);
    EXPECT_TRUE(old_client.closed);
}

TEST(KeptConnection, TheLimitAndTheIdleTimeoutClose)
{
    KeptSite limited(kept + "KeepAliveRequests = 2\n");
    KeptConnection connection(limited.install);
    connection.send(get("/static/a.txt"));
    EXPECT_EQ(connection.next().header("Connection"), "keep-alive");
    connection.send(get("/static/a.txt"));
    EXPECT_EQ(connection.next().header("Connection"), "close");
    EXPECT_TRUE(connection.closed_by_server());

    KeptSite idle(kept + "KeepAliveTimeout = 1\n");
    KeptConnection quiet(idle.install);
    quiet.send(get("/static/a.txt"));
    EXPECT_EQ(quiet.next().header("Connection"), "keep-alive");
    EXPECT_TRUE(quiet.closed_by_server(10000));
    EXPECT_EQ(quiet.wait_for_program(), 0);
    EXPECT_EQ(idle.install.log().find("408"), std::string::npos) << "an idle close is no late request";
}

// Every case that must close the connection closes it, after an answer
// that says so; a request after it is never answered.
TEST(KeptConnection, RefusedAndUnfinishedRequestsClose)
{
    struct Case {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"a malformed request line", "GET\r\n\r\n", 400},
        {"Content-Length with Transfer-Encoding",
         "POST /static/a.txt HTTP/1.1\r\nHost: k\r\nContent-Length: 40\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"two Content-Lengths",
         "POST /static/a.txt HTTP/1.1\r\nHost: k\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"another transfer coding", "POST /static/a.txt HTTP/1.1\r\nHost: k\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"an unsupported protocol", "GET /static/a.txt HTTP/1.2\r\nHost: k\r\n\r\n", 505},
        {"an oversized header", "GET /static/a.txt HTTP/1.1\r\nX: " + std::string(2000, 'x') + "\r\n\r\n", 431},
        {"a body too large to drain",
         "POST /static/a.txt HTTP/1.1\r\nHost: k\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'b'), 200},
    };
    for (const Case &c : cases) {
        KeptSite site;
        KeptConnection connection(site.install);
        connection.send(c.request + get("/static/b.txt"));
        Response r = connection.next();
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.head;
        EXPECT_EQ(r.header("Connection"), "close") << c.what << "\n" << r.head;
        EXPECT_TRUE(connection.closed_by_server()) << c.what;
        EXPECT_EQ(site.install.log().find("/static/b.txt"), std::string::npos) << c.what;
    }
}

// A body that the module does not read is read and dropped, small enough,
// whether sent by length or in chunks; what follows it is the next request.
TEST(KeptConnection, UnreadSmallBodiesAreDropped)
{
    KeptSite site;
    KeptConnection connection(site.install);
    connection.send("POST /static/a.txt HTTP/1.1\r\nHost: k\r\nContent-Length: 10\r\n\r\n0123456789" +
                    std::string("POST /static/a.txt HTTP/1.1\r\nHost: k\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5\r\nhello\r\n0\r\n\r\n") +
                    get("/static/b.txt"));
    EXPECT_EQ(connection.next().body, "first file\n");
    EXPECT_EQ(connection.next().body, "first file\n");
    Response b = connection.next();
    EXPECT_EQ(b.body, "second file\n");
    EXPECT_EQ(b.header("Connection"), "keep-alive");
}

// Bytes beyond a body's declared length are the next request, read as
// one: a request line that is no request line is refused and closes.
TEST(KeptConnection, NoRequestIsMadeOutOfABody)
{
    KeptSite site;
    KeptConnection connection(site.install);
    connection.send("POST /static/a.txt HTTP/1.1\r\nHost: k\r\nContent-Length: 5\r\n\r\nhello, world\r\n" +
                    get("/static/b.txt"));
    EXPECT_EQ(connection.next().body, "first file\n");
    Response refused = connection.next();
    EXPECT_EQ(refused.status, 500) << refused.head; // ", world" names no method this server knows
    EXPECT_TRUE(connection.closed_by_server());
    EXPECT_EQ(site.install.read("access.log").find("/static/b.txt"), std::string::npos);
}

// Credentials count for their own request: the one after an
// authenticated request without credentials is asked for them.
TEST(KeptConnection, CredentialsDoNotCarryOver)
{
    KeptSite site;
    KeptConnection connection(site.install);
    connection.send(get("/config", admin));
    EXPECT_EQ(connection.next().status, 200);
    connection.send(get("/config"));
    Response anonymous = connection.next();
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.header("Connection"), "keep-alive");
    connection.send(get("/config", "Authorization: Basic YWRtaW46d3Jvbmc=\r\n")); // admin:wrong
    EXPECT_EQ(connection.next().status, 401);
    connection.send(get("/config", admin));
    EXPECT_EQ(connection.next().status, 200);
}

// A dashboard save closes its connection: the next request reads the
// configuration it wrote.
TEST(KeptConnection, DashboardSaveCloses)
{
    KeptSite site;
    KeptConnection connection(site.install);
    const std::string body = "pass1=a+new+long+password&pass2=a+new+long+password";
    connection.send("POST /config?tab=security&act=save HTTP/1.1\r\nHost: kept\r\nOrigin: http://kept\r\n" + admin +
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    Response saved = connection.next();
    EXPECT_EQ(saved.header("Connection"), "close") << saved.head;
    EXPECT_TRUE(connection.closed_by_server());
}

TEST(KeptConnection, OffUnlessSet)
{
    KeptSite site("");
    KeptConnection connection(site.install);
    connection.send(get("/static/a.txt"));
    Response r = connection.next();
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.body, "first file\n");
    EXPECT_TRUE(connection.closed_by_server());
}

// Each request's database program sees its own request only: its method,
// parameters and body.
TEST(KeptConnection, LocalProgramsSeeOnlyTheirOwnRequest)
{
    LocalSite site;
    std::string config = site.install.read("cx_voduzo.conf");
    config.replace(config.find("[behavior]\n"), 11, "[behavior]\nKeepAlive = on\n");
    site.install.write("cx_voduzo.conf", config);
    const char echo[] = "printf 'Content-type: text/plain\\n\\n'\n"
                        "printf 'method=%s first=%s body=%s\\n' \"$REQUEST_METHOD\" \"$CX_PARAM_first\" "
                        "\"$CX_PARAM___body__\"\n";
    site.program("shop/ECHO", echo);
    site.program("orders/ECHO", echo);
    KeptConnection connection(site.install);
    connection.send(get("/shop/ECHO?first=1"));
    Response first = connection.next();
    EXPECT_EQ(first.body, "method=GET first=1 body=\n");
    connection.send(
        "POST /orders/ECHO HTTP/1.1\r\nHost: k\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody");
    Response second = connection.next();
    EXPECT_EQ(second.body, "method=POST first= body=body\n");
    EXPECT_EQ(second.header("Connection"), "keep-alive");
}

// What another connection saved (a new password from the dashboard, an
// edited main file) counts on a kept connection from its next request.
TEST(KeptConnection, ChangedConfigurationCountsFromTheNextRequest)
{
    KeptSite site;
    KeptConnection connection(site.install);
    connection.send(get("/config", admin));
    EXPECT_EQ(connection.next().status, 200);
    connection.send(get("/static/a.txt"));
    EXPECT_EQ(connection.next().body, "first file\n");

    site.install.write("config/admin_password.conf", "[config]\nAuthUsername = \"admin\"\nAuthPassword = \"changed\"\n",
                       0600);
    std::string config = site.install.read("cx_voduzo.conf");
    config.replace(config.find("Directory = static"), 18, "Directory = other");
    site.install.write("cx_voduzo.conf", config);
    site.install.write("docroot/other/a.txt", "moved file\n");

    connection.send(get("/config", admin));
    EXPECT_EQ(connection.next().status, 401) << "the remembered check must not outlive the password";
    connection.send(get("/static/a.txt"));
    Response moved = connection.next();
    EXPECT_EQ(moved.body, "moved file\n");
    EXPECT_EQ(moved.header("Connection"), "keep-alive");
}

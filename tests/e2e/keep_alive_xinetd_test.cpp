// SPDX-License-Identifier: Apache-2.0
// Kept connections through a real xinetd, the way a deployment runs them:
// one process answers every request of a connection in turn (static
// files, assets, a missing file, LOCAL programs, the password-protected
// dashboard), pipelined requests included; and the connector's chunked
// answers read by strict HTTP/1.1 clients that reuse the connection
// (Node's http module and curl).
#include "harness.h"
#include "kept_connection.h"
#include "local_site.h"
#include "xinetd_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string admin = "Authorization: Basic YWRtaW46b2xk\r\n"; // admin:old

// The LOCAL site of local_site.h with kept connections, an extended
// access log, the built-in assets and the dashboard behind a password
// (admin / old), served by xinetd.
class KeptXinetd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string reason = XinetdServer::unavailable(); !reason.empty())
            GTEST_SKIP() << reason;
        std::string config = site.install.read("cx_voduzo.conf");
        config.replace(config.find("[behavior]\n"), 11,
                       "[behavior]\nKeepAlive = on\nAccessLog = access.log\nAccessLogFormat = extended\n");
        config.replace(config.find("[handlers]\n"), 11, "[handlers]\nembedded = mod_embedded\nconfig = mod_config\n");
        site.install.write(
            "cx_voduzo.conf",
            config + "[static]\nDirectory = static\nDefaultMime = text/plain\n[mime_types]\ntxt = text/plain\n"
                     "[config]\nAuthType = Basic\n"
                     "%include_config \"admin_password.conf\"\n");
        site.install.write("config/admin_password.conf", "[config]\nAuthUsername = \"admin\"\nAuthPassword = \"old\"\n",
                           0600);
        site.install.write("docroot/static/a.txt", "first file\n");
        const char echo[] = "printf 'Content-type: text/plain\\n\\n'\n"
                            "printf '%s %s\\n' \"$REQUEST_METHOD\" \"${CX_PARAM___body__:-$CX_PARAM_q}\"\n";
        site.program("shop/ECHO", echo);
        site.program("orders/ECHO", echo);
        // An answer of many chunks: more than the connector relays at once.
        site.program("shop/LONG",
                     "printf 'Content-type: text/plain\\n\\n'\n"
                     "i=0; while [ $i -lt 3000 ]; do echo \"line $i of a long answer\"; i=$((i+1)); done\n");
        std::string error;
        ASSERT_TRUE(xinetd.start(error)) << error;
    }

    static std::string long_answer()
    {
        std::string text;
        for (int i = 0; i < 3000; i++)
            text += "line " + std::to_string(i) + " of a long answer\n";
        return text;
    }

    std::string url(const std::string &target) const
    {
        return "http://127.0.0.1:" + std::to_string(xinetd.port()) + target;
    }

    // The access log's references, one per request (each extended line
    // ends with it), and the process ids they end with: a reference is
    // the time in seconds (ten digits), three digits of milliseconds and
    // the process id.
    std::vector<std::string> access_log_references() const
    {
        std::vector<std::string> references;
        std::istringstream lines(site.install.read("access.log"));
        for (std::string line; std::getline(lines, line);)
            references.push_back(line.substr(line.rfind(' ') + 1));
        return references;
    }
    std::set<std::string> access_log_pids() const
    {
        std::set<std::string> pids;
        for (const std::string &reference : access_log_references())
            pids.insert(reference.size() > 13 ? reference.substr(13) : "malformed " + reference);
        return pids;
    }
    // The access log once it holds `count` lines: a client that closed
    // after its last answer may be quicker than the line's writing.
    std::vector<std::string> logged_references(size_t count) const
    {
        for (int wait = 0; wait < 100 && access_log_references().size() < count; wait++)
            usleep(100000);
        return access_log_references();
    }
    // The process ids of the process log's lines (Inst(pid)).
    std::set<std::string> process_log_pids() const
    {
        std::set<std::string> pids;
        static const std::regex inst("Inst\\(([0-9]+)\\)");
        const std::string log = site.install.log();
        for (std::sregex_iterator it(log.begin(), log.end(), inst), end; it != end; ++it)
            pids.insert((*it)[1].str());
        return pids;
    }

    LocalSite site;
    XinetdServer xinetd{site.install};
};

std::string get(const std::string &target, const std::string &headers = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: kept\r\n" + headers + "\r\n";
}

std::string post(const std::string &target, const std::string &body)
{
    return "POST " + target +
           " HTTP/1.1\r\nHost: kept\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

struct Exchange {
    std::string request;
    int status;
    std::string body; // exactly, or when `part` is set a part of it
    bool part = false;
    bool head = false;
};

const std::vector<Exchange> &mixed_requests()
{
    static const std::vector<Exchange> requests = {
        {get("/static/a.txt"), 200, "first file\n"},
        {get("/embedded/screen.css"), 200, "{", true},
        {get("/static/missing.txt"), 404, "</html>", true},
        {get("/shop/ECHO?q=kept"), 200, "GET kept\n"},
        {post("/orders/ECHO", "posted body"), 200, "POST posted body\n"},
        {get("/config", admin), 200, "<title>", true},
        {"HEAD /static/a.txt HTTP/1.1\r\nHost: kept\r\n\r\n", 200, "", false, true},
        {get("/shop/ECHO?q=again"), 200, "GET again\n"},
    };
    return requests;
}

void expect_answer(const Exchange &exchange, const Response &answer, const std::string &connection)
{
    EXPECT_EQ(answer.status, exchange.status) << exchange.request << answer.head;
    EXPECT_EQ(answer.header("Connection"), connection) << exchange.request << answer.head;
    if (exchange.part)
        EXPECT_NE(answer.body.find(exchange.body), std::string::npos) << exchange.request << answer.body;
    else
        EXPECT_EQ(answer.body, exchange.body) << exchange.request;
}

// An executable on the PATH, or "" when there is none.
std::string find_program(const std::string &name)
{
    std::istringstream path(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

// `text` as JSON.stringify writes a string of printable ASCII and line feeds.
std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '\n' ? "\\n" : c == '"' ? "\\\"" : c == '\\' ? "\\\\" : std::string(1, c);
    return out + "\"";
}

} // namespace

TEST_F(KeptXinetd, OneProcessAnswersAConnectionInTurn)
{
    {
        KeptConnection connection(xinetd.port());
        for (const Exchange &exchange : mixed_requests()) {
            connection.send(exchange.request);
            expect_answer(exchange, connection.next(exchange.head), "keep-alive");
        }
        connection.send(get("/static/a.txt", "Connection: close\r\n"));
        expect_answer({"", 200, "first file\n"}, connection.next(), "close");
        EXPECT_TRUE(connection.closed_by_server());
    }
    std::vector<std::string> references = access_log_references();
    ASSERT_EQ(references.size(), mixed_requests().size() + 1) << site.install.read("access.log");
    EXPECT_EQ(std::set<std::string>(references.begin(), references.end()).size(), references.size())
        << "each request has a reference of its own";
    std::set<std::string> pids = access_log_pids();
    ASSERT_EQ(pids.size(), 1u) << site.install.read("access.log");
    const std::string pid = *pids.begin();
    EXPECT_EQ(process_log_pids(), pids) << site.install.log();

    // The next connection is another process.
    Response other = send_request(xinetd.port(), get("/static/missing.txt", "Connection: close\r\n"));
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(access_log_pids().size(), 2u) << site.install.read("access.log");
    EXPECT_FALSE(access_log_references().back().ends_with(pid)) << site.install.read("access.log");
}

// Every request sent at once, before any answer: the answers come in
// order, none dropped, the LOCAL programs' among them.
TEST_F(KeptXinetd, PipelinedRequestsAreAnsweredInOrder)
{
    KeptConnection connection(xinetd.port());
    std::string all;
    for (const Exchange &exchange : mixed_requests())
        all += exchange.request;
    connection.send(all + get("/static/a.txt", "Connection: close\r\n"));
    for (const Exchange &exchange : mixed_requests())
        expect_answer(exchange, connection.next(exchange.head), "keep-alive");
    expect_answer({"", 200, "first file\n"}, connection.next(), "close");
    EXPECT_TRUE(connection.closed_by_server());
    EXPECT_EQ(access_log_references().size(), mixed_requests().size() + 1) << site.install.read("access.log");
    EXPECT_EQ(access_log_pids().size(), 1u) << site.install.read("access.log");
}

// Node's parser refuses what HTTP/1.1 does not allow (a bad chunk size, a
// body beyond its framing); its agent sends the second request on the
// first one's socket only when the first answer ended cleanly.
TEST_F(KeptXinetd, NodeReadsChunkedConnectorAnswersOnOneSocket)
{
    std::string node = find_program("node");
    if (node.empty())
        GTEST_SKIP() << "node is not installed";
    RunResult run = run_binary(node, {source_path("tests/support/kept-client.mjs"), url("/shop/LONG"),
                                      url("/shop/ECHO?q=second"), url("/static/a.txt")});
    ASSERT_EQ(run.exit_status, 0) << run.output.substr(0, 2000);
    // The short answer goes whole with its length, or in chunks when the
    // program paused (a loaded machine): either is framed.
    const std::vector<std::vector<std::string>> expected = {
        {"200 chunked false " + json_string(long_answer())},
        {"200 - true " + json_string("GET second\n"), "200 chunked true " + json_string("GET second\n")},
        {"200 - true " + json_string("first file\n")},
    };
    std::istringstream lines(run.output);
    for (const std::vector<std::string> &choices : expected) {
        std::string got;
        std::getline(lines, got);
        EXPECT_TRUE(std::find(choices.begin(), choices.end(), got) != choices.end()) << "node read\n"
                                                                                     << got.substr(0, 300) << "\nnot\n"
                                                                                     << choices[0].substr(0, 300);
    }
    EXPECT_EQ(logged_references(3).size(), 3u) << site.install.read("access.log");
    EXPECT_EQ(access_log_pids().size(), 1u) << site.install.read("access.log");
}

TEST_F(KeptXinetd, CurlReusesTheConnectionForChunkedAnswers)
{
    std::string curl = find_program("curl");
    if (curl.empty())
        GTEST_SKIP() << "curl is not installed";
    std::string first = site.install.path("first.out"), second = site.install.path("second.out");
    RunResult run = run_binary(curl, {"--http1.1", "-sv", "--max-time", "30", url("/shop/LONG"), "-o", first,
                                      url("/shop/ECHO?q=second"), "-o", second});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("Re-using existing connection"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Connection died"), std::string::npos) << run.output;
    EXPECT_TRUE(site.install.read("first.out") == long_answer()) << site.install.read("first.out").substr(0, 300);
    EXPECT_EQ(site.install.read("second.out"), "GET second\n");
    EXPECT_EQ(logged_references(2).size(), 2u) << site.install.read("access.log");
    EXPECT_EQ(access_log_pids().size(), 1u) << site.install.read("access.log");
}

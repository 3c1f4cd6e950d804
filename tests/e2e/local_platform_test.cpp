// SPDX-License-Identifier: Apache-2.0
// The LOCAL platform served through the server: connector handlers whose
// platform is LOCAL, with the command template shipped in
// install/core/LOCAL/platform.conf, the built cxlocaldb and an account of
// shell-script programs.
#include "harness.h"
#include "local_site.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Answers with a parameter, values the server adds, and a header's value.
const char page_program[] = "printf 'Content-type: text/html\\n\\n'\n"
                            "printf '<p>%s</p>\\n' \"$CX_PARAM_q\"\n"
                            "printf '%s %s %s\\n' \"$REQUEST_METHOD\" \"$RUZEZAZOD_HANDLER\" \"$PATH_INFO\"\n"
                            "printf 'agent %s\\n' \"$HTTP_USER_AGENT\"\n"
                            "printf 'body %s\\n' \"$CX_PARAM___body__\"\n";

std::string page_body(const std::string &q, const std::string &program, const std::string &agent,
                      const std::string &method = "GET", const std::string &body = "")
{
    return "<p>" + q + "</p>\n" + method + " shop /shop/" + program + "\nagent " + agent + "\nbody " + body + "\n";
}

std::string json_title(const std::string &body)
{
    std::smatch match;
    return std::regex_search(body, match, std::regex("\"title\": \"(.*)\"")) ? match[1].str() : "";
}

} // namespace

TEST(LocalPlatformServed, ServesAProgramsPageInEveryParameterMode)
{
    std::string long_q;
    for (int n = 0; n < 100; n++)
        long_q += "chunk" + std::to_string(100 + n) + "_";
    // dbVarMode 0 passes the parameters on the command line; the others on
    // standard input with LF, CR LF, CR, and CR LF after the command line.
    for (const char *mode : {"0", "1", "2", "3", "6"}) {
        for (const char *max_request : {"1024", "128"}) {
            SCOPED_TRACE(std::string("dbVarMode ") + mode + ", maxRequest " + max_request);
            LocalSite site(SiteSettings{{"dbVarMode", mode}, {"maxRequest", max_request}});
            site.program("shop/PAGE", page_program);
            Response small = site.get("/shop/PAGE?q=Ren%c3%a9+O'Neil!(x)&n=1", "User-Agent: Tester/1.0 (x; y)\r\n");
            EXPECT_EQ(small.status_line, "HTTP/1.1 200 OK");
            EXPECT_EQ(small.header("Content-type"), "text/html");
            EXPECT_EQ(small.body, page_body("René O'Neil!(x)", "PAGE", "Tester/1.0 (x; y)"));
            // Some ten chunks at 128 characters, joined in order.
            Response large = site.get("/shop/PAGE?q=" + long_q, "User-Agent: Tester/2.0\r\n");
            EXPECT_EQ(large.status, 200);
            EXPECT_EQ(large.body, page_body(long_q, "PAGE", "Tester/2.0"));
            std::string text = "line 1\n50% & \"more\" = $(x);\n";
            Response post = serve(site.install, "POST /shop/PAGE?q=p HTTP/1.1\r\nUser-Agent: T\r\n"
                                                "Content-Type: text/plain\r\nContent-Length: " +
                                                    std::to_string(text.size()) + "\r\n\r\n" + text);
            EXPECT_EQ(post.body, page_body("p", "PAGE", "T", "POST", text));
            EXPECT_TRUE(site.work_is_empty());
        }
    }
}

TEST(LocalPlatformServed, ProgramsStatusBecomesTheHttpStatus)
{
    for (const char *ctype_is_start : {"0", "1"}) {
        LocalSite site(SiteSettings{{"cTypeIsStart", ctype_is_start}});
        site.program("shop/STATUS", "printf 'Status: %s Whatever\\nContent-type: text/plain\\nX-Made: yes\\n\\n' "
                                    "\"$CX_PARAM_s\"\n"
                                    "printf 'status %s\\n' \"$CX_PARAM_s\"\n");
        for (const std::string status : {"404", "201"}) {
            SCOPED_TRACE(std::string("cTypeIsStart ") + ctype_is_start + ", status " + status);
            Response r = site.get("/shop/STATUS?s=" + status);
            EXPECT_EQ(r.status, std::stoi(status));
            EXPECT_EQ(r.header("Status"), status);
            EXPECT_EQ(r.header("X-Made"), "yes");
            EXPECT_EQ(r.body, "status " + status + "\n");
            EXPECT_EQ(r.raw.find("CXDB"), std::string::npos) << r.raw;
        }
    }
}

TEST(LocalPlatformServed, ProgramThatCannotAnswerGivesTheDatabaseFailure)
{
    for (const char *mode : {"0", "1"}) {
        SCOPED_TRACE(std::string("dbVarMode ") + mode);
        LocalSite site(SiteSettings{{"dbFails", "2"}, {"dbVarMode", mode}});
        site.program("shop/FAIL", "echo ran >> data/runs\nprintf 'Content-type: text/plain\\n\\nhalf'\nexit 3\n");
        Response r = site.get("/shop/FAIL", "Accept: application/json\r\n");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(json_title(r.body), "Database connection failure: Program 'shop/FAIL' failed (exit status 3)")
            << r.raw;
        EXPECT_EQ(r.body.find("half"), std::string::npos);
        // A failed GET was retried, up to dbFails runs.
        EXPECT_EQ(site.install.read("localdb/data/runs"), "ran\nran\n");
    }
}

// A program that does not exist is the client's mistake: a 404 page that
// names it, after a single run of the database program.
TEST(LocalPlatformServed, MissingProgramIsNotFoundAtTheFirstAttempt)
{
    Installation counter;
    const std::string runs = counter.path("runs");
    const std::string counting = counter.write(
        "counting.sh", "#!/bin/sh\necho run >> '" + runs + "'\nexec '" + std::string(CXLOCALDB_BINARY) + "' \"$@\"\n",
        0755);
    for (const char *mode : {"0", "1"}) {
        SCOPED_TRACE(std::string("dbVarMode ") + mode);
        LocalSite site(SiteSettings{{"dbFails", "3"}, {"dbVarMode", mode}, {"dbBinary", "\"" + counting + "\""}});
        Response r = site.get("/shop/NOPE");
        EXPECT_EQ(r.status, 404) << r.raw;
        EXPECT_NE(r.body.find("<h2>The program shop/NOPE does not exist. </h2>"), std::string::npos) << r.body;
        EXPECT_EQ(counter.read("runs"), "run\n");
        EXPECT_EQ(site.install.log().find("Database connection failed"), std::string::npos) << site.install.log();
        counter.write("runs", "");
    }
}

// A chunked request that fails in its last chunk, on every attempt, leaves
// none of its pieces behind.
TEST(LocalPlatformServed, RequestFailingInItsLastChunkLeavesNoPieces)
{
    LocalSite site(SiteSettings{{"maxRequest", "8192"}});
    site.program("shop/PAGE", page_program);
    std::string body = "RUZEZAZOD_MODULE=mod_cxconnector&pad=" + std::string(131000, 'p');
    Response r = serve(site.install, "POST /shop/PAGE HTTP/1.1\r\nAccept: application/json\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(json_title(r.body).find("carries the server's RUZEZAZOD_MODULE pair more than once"), std::string::npos)
        << r.raw;
    EXPECT_TRUE(site.work_is_empty());
}

TEST(LocalPlatformServed, ApplicationInstalledIntoAFreshAccountIsServed)
{
    LocalSite site(SiteSettings{}, false);
    RunResult before = site.local("CXAPPS.STATUS");
    EXPECT_EQ(before.output, "ERROR: LOCAL account " + site.account + " is not set up\n");
    EXPECT_EQ(before.exit_status, 1);

    EXPECT_EQ(site.local("CXAPPS.SETUP").exit_status, 0);
    EXPECT_EQ(site.local("CXAPPS.STATUS").output, "INSTALLER-VERSION: 1.0\n");

    // The package as the dashboard leaves it under docroot before it runs the installer.
    std::string package = site.install.path("docroot/orders/CX-PACKAGE");
    site.install.write("docroot/orders/CX-PACKAGE/manifest", "NAME: Order List\nVERSION: 1.2\nHANDLER: orders\n");
    site.install.write("docroot/orders/CX-PACKAGE/programs/LIST",
                       "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\norders of %s\\n' \"$CX_PARAM_who\"\n", 0644);
    RunResult installed = site.local("CXAPPS.INSTALLER " + package);
    EXPECT_NE(installed.output.find("Application Install Complete\n"), std::string::npos) << installed.output;
    EXPECT_EQ(site.local("CXAPPS.STATUS").output, "INSTALLER-VERSION: 1.0\nAPP: Order List,1.2,orders\n");

    Response r = site.get("/orders/LIST?who=me");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-type"), "text/plain");
    EXPECT_EQ(r.body, "orders of me\n");
}

TEST(LocalPlatformServed, ShellSyntaxInTheRequestReachesTheProgramAsText)
{
    // Each payload would create the file "marker" if a shell read it, in
    // the working directory of the server's command or in the account.
    const std::string payloads[] = {
        "$(touch${IFS}marker)",   "`touch${IFS}marker`",      ";touch${IFS}marker;",       "|touch${IFS}marker",
        "'$(touch${IFS}marker)'", "\"$(touch${IFS}marker)\"", "'\";touch${IFS}marker;'\"",
    };
    for (const char *mode : {"0", "1"}) {
        LocalSite site(SiteSettings{{"dbVarMode", mode}, {"maxRequest", "128"}});
        site.program("shop/PAGE", page_program);
        for (const std::string &p : payloads) {
            SCOPED_TRACE(std::string("dbVarMode ") + mode + ": " + p);
            Response page = site.get("/shop/PAGE?q=" + p, "User-Agent: " + p + "\r\n");
            EXPECT_EQ(page.status, 200);
            EXPECT_EQ(page.body, page_body(p, "PAGE", p));
            // The resource is a program name: refused, quoted as it came.
            Response named = site.get("/shop/" + p, "Accept: application/json\r\n");
            EXPECT_EQ(named.status, 400);
            std::string quoted;
            for (char c : p)
                quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
            EXPECT_EQ(json_title(named.body), "Invalid program name 'shop/" + quoted + "'");
            EXPECT_FALSE(site.install.exists("marker"));
            EXPECT_FALSE(site.install.exists("localdb/marker"));
        }
    }
}

// The identifier is the second, three digits of milliseconds and the
// server's process id: those of two requests alive at once never agree.
TEST(LocalPlatformServed, RequestIdentifierIsTimeMillisecondsAndProcess)
{
    LocalSite site;
    site.program("shop/ID", "printf 'Content-type: text/plain\\n\\n%s\\n' \"$CX_REQUEST_ID\"\n");
    long before = (long)time(nullptr);
    ServeOptions debug;
    debug.args = {"-d"};
    Response r = site.get("/shop/ID", "", debug);
    long after = (long)time(nullptr);
    std::smatch pid;
    std::string log = site.install.log();
    ASSERT_TRUE(std::regex_search(
        log, pid, std::regex("Inst\\(([0-9]+)\\) Ref\\(([0-9]+)\\) - mod_cxconnector.c Starting request")));
    std::smatch id;
    ASSERT_TRUE(std::regex_match(r.body, id, std::regex("([0-9]{10})([0-9]{3})([0-9]+)\n"))) << r.body;
    EXPECT_GE(std::stol(id[1]), before);
    EXPECT_LE(std::stol(id[1]), after);
    EXPECT_EQ(id[3], pid[1]);
    EXPECT_EQ(id[1].str() + id[2].str() + id[3].str(), pid[2]); // the request's reference
}

// One reference follows a request everywhere: the visitor's page, the
// process log, the extended access log, the program's environment
// (CXDB_REQUEST_ID) and its lines in programs.log. A 5xx page shows no
// internal detail; the process log has it under the reference.
TEST(LocalPlatformServed, ReferenceFollowsTheRequestThroughEveryLog)
{
    LocalSite site(SiteSettings{{"dbFails", "1"}});
    site.install.write("cx_voduzo.conf", site.install.read("cx_voduzo.conf") + "[behavior]\nAccessLog = " +
                                             site.install.path("access.log") + "\nAccessLogFormat = extended\n");
    site.program("shop/FAIL", "echo 'oops from FAIL' >&2\nprintf 'CXDB_REQUEST_ID=%s' \"$CXDB_REQUEST_ID\" >&2\n"
                              "exit 3\n");
    site.program("shop/ID", "printf 'Content-type: text/plain\\n\\n%s\\n' \"$CXDB_REQUEST_ID\"\n");

    Response failed = site.get("/shop/FAIL");
    ASSERT_EQ(failed.status, 500) << failed.raw;
    const std::string reference = error_reference(failed.body);
    ASSERT_TRUE(std::regex_match(reference, std::regex("[0-9]{14,24}"))) << failed.body;
    for (const char *internal : {"exit status", "shop/FAIL", "Database connection", "mod_cxconnector"})
        EXPECT_EQ(failed.body.find(internal), std::string::npos) << internal << "\n" << failed.body;
    EXPECT_NE(site.install.log().find(" Ref(" + reference +
                                      ") - Database connection failure: Program 'shop/FAIL' "
                                      "failed (exit status 3)"),
              std::string::npos)
        << site.install.log();
    std::string access = site.install.read("access.log");
    EXPECT_TRUE(std::regex_search(
        access, std::regex("\"GET /shop/FAIL HTTP/1.1\" 500 [0-9]+ \"-\" \"-\" [0-9]+ " + reference + "\n")))
        << access;
    const std::string stamp = "[A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]  ";
    EXPECT_TRUE(
        std::regex_match(site.install.read("localdb/log/programs.log"),
                         std::regex(stamp + "Ref\\(" + reference + "\\) shop/FAIL - oops from FAIL\n" + stamp +
                                    "Ref\\(" + reference + "\\) shop/FAIL - CXDB_REQUEST_ID=" + reference + "\n")))
        << site.install.read("localdb/log/programs.log");

    Response served = site.get("/shop/ID");
    ASSERT_EQ(served.status, 200) << served.raw;
    access = site.install.read("access.log");
    EXPECT_TRUE(access.ends_with(" " + served.body)) << access << served.body; // the reference and its line feed
    EXPECT_NE(served.body, reference + "\n");
}

TEST(LocalPlatformServed, ConcurrentChunkedRequestsKeepTheirOwnParameters)
{
    LocalSite site(SiteSettings{{"maxRequest", "128"}});
    site.program("shop/PAGE", page_program);
    const int requests = 6;
    std::vector<Response> answers(requests);
    std::vector<std::thread> threads;
    auto q = [](int n) { return std::string(600, (char)('a' + n)); };
    for (int n = 0; n < requests; n++)
        threads.emplace_back(
            [&, n] { answers[n] = site.get("/shop/PAGE?q=" + q(n), "User-Agent: r" + std::to_string(n) + "\r\n"); });
    for (auto &thread : threads)
        thread.join();
    for (int n = 0; n < requests; n++)
        EXPECT_EQ(answers[n].body, page_body(q(n), "PAGE", "r" + std::to_string(n)));
    EXPECT_TRUE(site.work_is_empty());
}

// The request variables come from the pairs the server adds; the same names
// written by the client into its query or form reach the program only as
// CX_PARAM_ variables.
TEST(LocalPlatformServed, RequestVariablesComeOnlyFromTheServer)
{
    LocalSite site(SiteSettings{{"extraHeaders", "X-Request-Id"}});
    site.program("shop/ENV",
                 "printf 'Content-type: text/plain\\n\\n'\n"
                 "for v in REMOTE_ADDR HTTP_X_REQUEST_ID HTTP_X_ADMIN CX_PARAM_HTTP_X_ADMIN CX_PARAM_who; do\n"
                 "  printf '%s=%s\\n' $v \"$(printenv $v || echo unset)\"\n"
                 "done\n");
    const std::string forged = "REMOTE_ADDR=10.6.6.6&HTTP_X_ADMIN=1&HTTP_X_REQUEST_ID=forged&who=";
    Response query = site.get("/shop/ENV?" + forged + "q", "X-Request-Id: 42\r\n");
    EXPECT_EQ(query.body, "REMOTE_ADDR=127.0.0.1\nHTTP_X_REQUEST_ID=42\nHTTP_X_ADMIN=unset\n"
                          "CX_PARAM_HTTP_X_ADMIN=1\nCX_PARAM_who=q\n");
    // A form's fields follow the header pairs, and there a field cannot be
    // told from a header: the header pairs are then not taken either.
    std::string body = "HTTP_X_ADMIN=1&" + forged + "f";
    Response form = serve(site.install, "POST /shop/ENV HTTP/1.1\r\nX-Request-Id: 42\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(form.body, "REMOTE_ADDR=127.0.0.1\nHTTP_X_REQUEST_ID=unset\nHTTP_X_ADMIN=unset\n"
                         "CX_PARAM_HTTP_X_ADMIN=1\nCX_PARAM_who=f\n");
}

// Without a "cxvoduzo" entry in the services database the program is told
// the port its request came in on.
TEST(LocalPlatformServed, ServerPortIsThePortReachedWithoutAServicesEntry)
{
    std::ifstream services("/etc/services");
    for (std::string line; std::getline(services, line);)
        if (std::regex_search(line, std::regex(R"(^[^#]*\scxvoduzo(\s|$)|^cxvoduzo\s)")))
            GTEST_SKIP() << "/etc/services lists cxvoduzo: " << line;
    LocalSite site;
    site.program("shop/PORT", "printf 'Content-type: text/plain\\n\\nSERVER_PORT=%s\\n' \"$SERVER_PORT\"\n");
    Response r = site.get("/shop/PORT");
    ASSERT_NE(r.port, 0);
    EXPECT_EQ(r.body, "SERVER_PORT=" + std::to_string(r.port) + "\n");
}

// Behind a proxy of TrustedProxies the client is the last address of
// X-Forwarded-For, for the program and in the access log; from any other
// peer, or when that entry is no address, the peer stays.
TEST(LocalPlatformServed, TrustedProxyNamesTheClient)
{
    LocalSite site;
    site.program("shop/ENV", "printf 'Content-type: text/plain\\n\\n%s %s\\n' \"$REMOTE_ADDR\" \"$REMOTE_HOST\"\n");
    const std::string config = site.install.read("cx_voduzo.conf");
    struct Case {
        const char *trusted;
        std::string headers;
        const char *client;
    } cases[] = {
        {"127.0.0.1", "X-Forwarded-For: 6.6.6.6, 203.0.113.7\r\n", "203.0.113.7"},
        {"::1, 127.0.0.0/8", "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 2001:db8::7\r\n", "2001:db8::7"},
        // The longest address text, whole (not another, valid-looking one).
        {"127.0.0.1", "X-Forwarded-For: 2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff\r\n",
         "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff"},
        {"10.0.0.0/8", "X-Forwarded-For: 203.0.113.7\r\n", "127.0.0.1"},
        {"127.0.0.1", "X-Forwarded-For: 203.0.113.7, <script>\r\n", "127.0.0.1"},
        {"127.0.0.1", "X-Forwarded-For: " + std::string(300, '9') + "\r\n", "127.0.0.1"},
    };
    for (const Case &c : cases) {
        site.install.write("cx_voduzo.conf", config + "[behavior]\nTrustedProxies = " + c.trusted +
                                                 "\nAccessLog = " + site.install.path("access.log") + "\n");
        Response r = site.get("/shop/ENV", c.headers);
        EXPECT_EQ(r.body, std::string(c.client) + " " + c.client + "\n") << c.headers;
        std::string access = site.install.read("access.log");
        access.pop_back();
        EXPECT_EQ(access.substr(access.rfind('\n') + 1).rfind(std::string(c.client) + " - - [", 0), 0u) << access;
    }
    EXPECT_NE(site.install.log().find("X-Forwarded-For from 127.0.0.1 names no IP address: \"<script>\""),
              std::string::npos);
}

TEST(LocalPlatformServed, LargeAnswerArrivesWhole)
{
    LocalSite site;
    // A line far longer than the relay's line buffer, then many short ones.
    site.program("shop/BIG", "printf 'Content-type: text/plain\\n\\n'\n"
                             "head -c 5000 /dev/zero | tr '\\0' x; echo\n"
                             "seq 1 20000\n");
    std::string expected = std::string(5000, 'x') + "\n";
    for (int n = 1; n <= 20000; n++)
        expected += std::to_string(n) + "\n";
    Response r = site.get("/shop/BIG");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), expected.size());
    EXPECT_TRUE(r.body == expected); // a diff of such texts would take long
}

// A program that echoes request text must not let that text end its
// answer and pass on lines the server would obey, also where the relay
// cuts a long line (1023 bytes) right before the text.
TEST(LocalPlatformServed, EchoedProtocolLinesStayText)
{
    LocalSite site;
    site.install.write("secret", "the server's secret\n");
    site.program("shop/ECHO",
                 "printf 'Content-type: text/plain\\nX-Echo: %s\\n\\n%s\\n' \"$CX_PARAM_h\" \"$CX_PARAM_t\"\n");
    std::string orders = "X-CXDB-CONTENT-FILE: " + site.install.path("secret") + "\nX-CXDB-STATUS: 302\n";
    auto encoded = [](const std::string &text) {
        std::string out;
        for (char c : text)
            out += c == '\n' ? "%0a" : c == '\r' ? "%0d" : c == ' ' ? "+" : std::string(1, c);
        return out;
    };
    struct Case {
        std::string header, body;
    } const cases[] = {
        {"h", "800 WDB-COMPLETE\n" + orders + "700 WDB-START\nContent-type: text/html\nend"},
        {"h", std::string(1023, 'a') + "800 WDB-COMPLETE\n" + orders + "end"},
        {"h", std::string(1023, 'a') + "800 WDB-COMPLETE\r\n" + orders + "end"},
        {std::string(1023 - 8, 'a') + "800 WDB-COMPLETE", orders + "end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        Response r = site.get("/shop/ECHO?h=" + encoded(c.header) + "&t=" + encoded(c.body));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.find("the server's secret"), std::string::npos) << r.body;
        EXPECT_TRUE(r.body.ends_with("end\n")) << r.body;
        EXPECT_NE((r.head + r.body).find("800 WDB-COMPLETE "), std::string::npos);
    }
}

// --- retries -------------------------------------------------------------------

namespace {

// A LOCAL site whose database program is cxlocaldb behind a wrapper that
// counts its runs in `db/runs` and, when `db/before.N` exists, prints
// that file for run N instead of running cxlocaldb. The programs count
// their own runs in localdb/data/runs.
class CountingSite {
public:
    explicit CountingSite(SiteSettings settings = {})
    {
        const std::string dir = counter.path("db");
        settings["dbBinary"] = "\"" +
                               counter.write("db/counting.sh",
                                             "#!/bin/sh\nn=$(( $(cat '" + dir +
                                                 "/count' 2>/dev/null || echo 0) + 1 ))\n"
                                                 "echo \"$n\" > '" +
                                                 dir +
                                                 "/count'\n"
                                                 "if [ -f '" +
                                                 dir + "/before.'$n ]; then cat '" + dir +
                                                 "/before.'$n; exit 0; fi\n"
                                                 "exec '" +
                                                 CXLOCALDB_BINARY + "' \"$@\"\n",
                                             0755) +
                               "\"";
        settings.emplace("dbFails", "3");
        site = std::make_unique<LocalSite>(settings);
    }
    // What the database prints on its run `run`, in place of cxlocaldb.
    void before(int run, const std::string &text) const { counter.write("db/before." + std::to_string(run), text); }
    int database_runs() const { return counter.exists("db/count") ? std::stoi(counter.read("db/count")) : 0; }
    int program_runs() const
    {
        if (!site->install.exists("localdb/data/runs"))
            return 0;
        std::string runs = site->install.read("localdb/data/runs");
        return (int)std::count(runs.begin(), runs.end(), '\n');
    }
    // The log's lines for failed attempts.
    std::vector<std::string> attempt_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream log(site->install.log());
        for (std::string line; std::getline(log, line);)
            if (line.find("Database attempt ") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
    Response send(const std::string &method, const std::string &target) const
    {
        return serve(site->install, method + " " + target +
                                        " HTTP/1.1\r\nAccept: application/json\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
                                        "item=42");
    }

    Installation counter;
    std::unique_ptr<LocalSite> site;
};

// Appends a line to data/runs first, as a program writing to its
// database would, then does `rest`.
std::string writing_program(const std::string &rest)
{
    return "echo ran >> data/runs\n" + rest;
}

} // namespace

// A refusal fails the same way every time: one run, whatever the method,
// and one log line for it.
TEST(LocalPlatformRetries, RefusalFailsAtTheFirstAttempt)
{
    struct Case {
        std::string program;
        mode_t mode;
        int program_runs;
        std::string problem;
    };
    const Case cases[] = {
        {"#!/bin/sh\n" + writing_program("printf 'Content-type: text/plain\\n\\nok\\n'\n"), 0644, 0,
         "Program 'shop/WRITE' is not executable"},
        {"#!/bin/sh\n" + writing_program("printf 'Content-type text/plain\\n\\nok\\n'\n"), 0755, 1,
         "Program 'shop/WRITE' printed a malformed header line"},
        {"#!/bin/sh\n" + writing_program("printf 'Status: many\\nContent-type: text/plain\\n\\nok\\n'\n"), 0755, 1,
         "Program 'shop/WRITE' printed an invalid Status header"},
    };
    for (const Case &c : cases) {
        for (const char *method : {"GET", "POST"}) {
            SCOPED_TRACE(c.problem + " " + method);
            CountingSite counting;
            counting.site->install.write("localdb/programs/shop/WRITE", c.program, c.mode);
            Response r = counting.send(method, "/shop/WRITE");
            EXPECT_EQ(r.status, 500);
            EXPECT_EQ(json_title(r.body), "Database connection failure: " + c.problem) << r.raw;
            EXPECT_EQ(counting.database_runs(), 1);
            EXPECT_EQ(counting.program_runs(), c.program_runs);
            std::vector<std::string> lines = counting.attempt_lines();
            ASSERT_EQ(lines.size(), 1u) << counting.site->install.log();
            EXPECT_NE(lines[0].find("Database attempt 1 of 3 for " + std::string(method) +
                                    " shop/WRITE failed (refused): " + c.problem +
                                    "; not tried again: another attempt would fail the same way"),
                      std::string::npos)
                << lines[0];
            EXPECT_EQ(counting.site->install.log().find("Error message from database"), std::string::npos);
        }
    }
}

// A program that may have done its work runs once for a request that is
// not idempotent, and up to dbFails times for a GET or HEAD.
TEST(LocalPlatformRetries, FailureAfterTheProgramStartedIsRetriedForGetAndHeadOnly)
{
    struct Case {
        const char *name;
        std::string rest;
        SiteSettings settings;
        std::string problem;
    };
    const Case cases[] = {
        {"exit", "exit 3\n", {}, "Program 'shop/WRITE' failed (exit status 3)"},
        {"crash", "kill -KILL $$\n", {}, "Program 'shop/WRITE' failed (signal 9)"},
        {"time-out",
         "sleep 5\n",
         {{"dbTimeout", "1"}, {"dbFails", "2"}},
         "Database program sent nothing for 1 seconds (dbTimeout)."},
    };
    for (const Case &c : cases) {
        for (const char *method : {"POST", "PUT", "DELETE", "GET", "HEAD"}) {
            SCOPED_TRACE(std::string(c.name) + " " + method);
            CountingSite counting(c.settings);
            counting.site->program("shop/WRITE", writing_program(c.rest));
            Response r = counting.send(method, "/shop/WRITE");
            EXPECT_EQ(r.status, 500);
            if (std::string(method) != "HEAD") {
                EXPECT_EQ(json_title(r.body), "Database connection failure: " + c.problem) << r.raw;
            }
            bool idempotent = std::string(method) == "GET" || std::string(method) == "HEAD";
            int attempts = c.settings.count("dbFails") ? 2 : 3;
            EXPECT_EQ(counting.program_runs(), idempotent ? attempts : 1);
            std::vector<std::string> lines = counting.attempt_lines();
            ASSERT_EQ(lines.size(), (size_t)counting.program_runs()) << counting.site->install.log();
            EXPECT_NE(lines.back().find(idempotent ? "; no attempts left (dbFails)"
                                                   : "; not tried again: the request is not idempotent"),
                      std::string::npos)
                << lines.back();
        }
    }
}

// The database's "try again" (a user-limit text, X-CXDB-STATUS 503) and a
// failure before any program started say that the request did not run:
// tried again for every method.
TEST(LocalPlatformRetries, RequestThatDidNotRunIsRetriedForEveryMethod)
{
    for (const char *method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        CountingSite counting;
        counting.site->program("shop/WRITE", writing_program("printf 'Content-type: text/plain\\n\\nsaved\\n'\n"));
        counting.before(1, "X-CXDB-STATUS: 503\n500 ERROR the database is busy\n");
        counting.before(2, "Licensed number of users exceeded\n");
        Response r = counting.send(method, "/shop/WRITE");
        EXPECT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.body, "saved\n");
        EXPECT_EQ(counting.database_runs(), 3);
        EXPECT_EQ(counting.program_runs(), 1);
        EXPECT_EQ(counting.attempt_lines().size(), 2u) << counting.site->install.log();
    }
    // cxlocaldb cannot spool: its work/ is not a directory.
    CountingSite counting;
    counting.site->program("shop/WRITE", writing_program("printf 'Content-type: text/plain\\n\\nsaved\\n'\n"));
    fs::remove_all(counting.site->account + "/work");
    counting.site->install.write("localdb/work", "");
    Response r = counting.send("POST", "/shop/WRITE");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(json_title(r.body).find("cannot create a work file"), std::string::npos) << r.raw;
    EXPECT_EQ(counting.database_runs(), 3);
    EXPECT_EQ(counting.program_runs(), 0);
}

// A name no program can have is the client's mistake, answered before
// any database runs.
TEST(LocalPlatformRetries, InvalidProgramNameIsAClientErrorWithoutAnAttempt)
{
    CountingSite counting;
    for (const char *target : {"/shop/..%2fx", "/shop/..", "/shop/.hidden", "/shop/a%20b", "/shop/a*b"}) {
        for (const char *method : {"GET", "POST"}) {
            SCOPED_TRACE(std::string(method) + " " + target);
            std::string name = std::string("shop/") + (target + 6);
            Response r = counting.send(method, target);
            EXPECT_EQ(r.status, 400) << r.raw;
            EXPECT_EQ(json_title(r.body), "Invalid program name '" + name + "'") << r.raw;
            EXPECT_NE(counting.site->install.log().find("Invalid program name '" + name + "'"), std::string::npos);
        }
    }
    EXPECT_EQ(counting.database_runs(), 0);
    EXPECT_TRUE(counting.attempt_lines().empty());
}

// --- the guide's example --------------------------------------------------------

namespace {

// The code block (indented four more than its paragraph) that follows the
// first line of docs/local-platform.md holding `marker`, without its
// indentation.
std::string guide_block(const std::string &marker)
{
    std::ifstream guide(source_path("docs/local-platform.md"));
    std::string line, block;
    while (std::getline(guide, line) && line.find(marker) == std::string::npos) {
    }
    std::smatch item;
    size_t paragraph = std::regex_search(line, item, std::regex("^ *[0-9]+\\. ")) ? (size_t)item.length(0)
                                                                                  : line.find_first_not_of(' ');
    const size_t indent = paragraph + 4;
    while (std::getline(guide, line)) {
        size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos && text < indent) {
            if (!block.empty())
                break;
            continue; // the paragraph before the block
        }
        if (!block.empty() || text != std::string::npos)
            block += (text == std::string::npos ? "" : line.substr(indent)) + "\n";
    }
    while (block.ends_with("\n\n"))
        block.pop_back();
    EXPECT_FALSE(block.empty()) << "no block after " << marker;
    return block;
}

} // namespace

// The guide's handler declaration and example program, as written there,
// served with the connection the Database tab saves as [dbc].
TEST(LocalPlatformGuide, ExampleWorksAsWritten)
{
    LocalSite site;
    std::string dbc;
    for (const auto &[key, value] : SiteSettings{{"dbType", "LOCAL"},
                                                 {"dbCommand", shipped_setting("dbCommand")},
                                                 {"dbRequired", shipped_setting("dbRequired")},
                                                 {"dbBinary", std::string("\"") + CXLOCALDB_BINARY + "\""},
                                                 {"dbAcctPath", "\"" + site.account + "\""}})
        dbc += key + " = " + value + "\n";
    std::string declaration = guide_block("Declare a handler whose requests run");
    EXPECT_NE(declaration.find("%import dbc"), std::string::npos) << declaration;
    site.install.write("cx_voduzo.conf", "[handlers]\nstatic = mod_static\ndbc = mod_cxconnector\n"
                                         "[behavior]\nDefaultHandler = static\n[dbc]\n" +
                                             dbc + declaration);
    std::string program = guide_block("Example, `programs/shop/HELLO`");
    EXPECT_TRUE(program.starts_with("#!/bin/sh\n")) << program;
    site.install.write("localdb/programs/shop/HELLO", program, 0755);
    struct Case {
        std::string query, body;
    } const cases[] = {
        {"name=Ann", "<p>Hello, Ann!</p>\n"},
        {"name=%3Cb%3EAnn", "<p>Hello, &lt;b&gt;Ann!</p>\n"},
        {"name=%22O%27Neil%22+%26+Ren%C3%A9", "<p>Hello, &quot;O&#39;Neil&quot; &amp; René!</p>\n"},
    };
    for (const Case &c : cases) {
        Response r = site.get("/shop/HELLO?" + c.query);
        EXPECT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.header("Content-type"), "text/html; charset=utf-8");
        EXPECT_EQ(r.body, c.body);
    }
}

// SPDX-License-Identifier: Apache-2.0
// Running the database program per request: the command line and its
// chunks, variable mode input, retries, failures, secrets in the debug
// log, the silence limit, and what the program inherits.
#include "connector_site.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>
#include <thread>

TEST(ConnectorExecute, ServesARequestThroughTheProgram)
{
    ConnectorSite site;
    Response r = site.get("/shop/ORDERS?id=7");
    // default_answer is the full raw response, status line and headers included.
    EXPECT_EQ(r.raw, default_answer);
    ASSERT_EQ(site.runs(), 1);
    std::vector<std::string> args = site.args(1);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "WDB.INIT");
    EXPECT_EQ(args[1], "shop/ORDERS");
    // The third argument is the request id, the chunk number and the chunk count. A short
    // parameter string is a single chunk, hence "-1-1".
    EXPECT_TRUE(std::regex_match(args[2], std::regex("[0-9]+-1-1"))) << args[2];
    // rfind with position 0 is a starts-with test: the query comes first, then the
    // RUZEZAZOD_MODULE pair.
    EXPECT_EQ(args[3].rfind("id=7&RUZEZAZOD_MODULE=mod_cxconnector&", 0), 0u) << args[3];
    // In the default mode the parameters travel only as an argument, and nothing is written to the
    // program's input.
    EXPECT_EQ(site.input(1), "");
}

// A request with a text body that makes the parameter string `total`
// long, measured on a site of its own with a one-byte body.
static std::string padded_request(size_t total)
{
    // Content-Length is computed from the body, so the body bytes are all the server reads.
    auto post = [](const std::string &body) {
        return "POST /shop/ORDERS HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // The probe uses a site of its own, so its run never counts in the caller's site. The
    // parameter string grows one byte per body byte: a 300-byte string with body "x" means total
    // 2500 needs 2500 - 300 + 1 = 2201 x's.
    ConnectorSite probe;
    probe.request(post("x"));
    return post(std::string(total - probe.args(1).at(3).size() + 1, 'x'));
}

TEST(ConnectorExecute, LongParameterStringsRunOncePerChunk)
{
    ConnectorSite site;
    // Replies are numbered by run. Runs 1 and 2 answer with start and complete markers and nothing
    // between them.
    site.reply("700 WDB-START\n800 WDB-COMPLETE\n", 1); // earlier chunks only acknowledge
    site.reply("700 WDB-START\n800 WDB-COMPLETE\n", 2);
    EXPECT_EQ(site.request(padded_request(2500)).raw, default_answer);
    ASSERT_EQ(site.runs(), 3);
    std::string joined, id;
    // 2500 bytes cut at 1024 give 1024 + 1024 + 452.
    const size_t sizes[] = {1024, 1024, 452};
    for (int n = 1; n <= 3; n++) {
        std::vector<std::string> args = site.args(n);
        ASSERT_EQ(args.size(), 4u);
        std::smatch parts;
        // The groups are id, chunk number and chunk count. The single-digit groups fit three
        // chunks.
        ASSERT_TRUE(std::regex_match(args[2], parts, std::regex("([0-9]+)-([0-9])-([0-9])")));
        EXPECT_EQ(parts[2], std::to_string(n));
        EXPECT_EQ(parts[3], "3");
        if (n > 1) {
            // Every chunk repeats the id the first run got, which ties the runs to one request.
            EXPECT_EQ(parts[1], id);
        }
        id = parts[1];
        EXPECT_EQ(args[3].size(), sizes[n - 1]);
        joined += args[3];
    }
    // A POST with no query, so the parameter string starts with the module pair and ends with the
    // padding body.
    EXPECT_EQ(joined.rfind("RUZEZAZOD_MODULE=mod_cxconnector&", 0), 0u);
    EXPECT_EQ(joined.substr(joined.size() - 20), std::string(20, 'x'));
}

TEST(ConnectorExecute, ProgramNameIsTheResourceForTheDefaultHandler)
{
    ConnectorSite site({}, "[behavior]\nDefaultHandler = shop\n");
    site.get("/shop/ORDERS");
    // The empty first segment of "//other" still reaches the default handler, whose program name
    // is then "other".
    site.get("//other");
    ASSERT_EQ(site.runs(), 2);
    EXPECT_EQ(site.args(1).at(1), "ORDERS");
    EXPECT_EQ(site.args(2).at(1), "other");
}

TEST(ConnectorExecute, VariableModeSendsTheParametersAsInputLines)
{
    struct Case {
        const char *mode;
        const char *ending;
        bool command_first;
    };
    // Mode 1 ends lines with LF and mode 3 with CR, both keeping the command in arguments. Mode 6
    // ends lines with CRLF and sends the command as the first input line, with no arguments.
    const Case cases[] = {{"1", "\n", false}, {"6", "\r\n", true}, {"3", "\r", false}};
    for (const Case &c : cases) {
        ConnectorSite site(Settings{{"dbVarMode", c.mode}});
        ASSERT_EQ(site.request(padded_request(2500)).raw, default_answer) << c.mode;
        ASSERT_EQ(site.runs(), 1);
        std::vector<std::string> args = site.args(1);
        std::string input = site.input(1);
        std::string e = c.ending;
        size_t at = 0;
        if (c.command_first) {
            EXPECT_TRUE(args.empty());
            size_t end = input.find(e);
            // The count says 3 chunks although one run receives them all, and "%%" stands where
            // the parameters would be.
            EXPECT_TRUE(std::regex_match(input.substr(0, end), std::regex("WDB\\.INIT shop/ORDERS [0-9]+-1-3 %%")))
                << input.substr(0, end);
            at = end + e.size();
        } else {
            ASSERT_EQ(args.size(), 4u);
            EXPECT_TRUE(std::regex_match(args[2], std::regex("[0-9]+-1-3")));
            EXPECT_EQ(args[3], "%%");
        }
        // Each input chunk is the same size as in argument mode and is followed by one line
        // ending.
        for (size_t size : {1024u, 1024u, 452u}) {
            EXPECT_EQ(input.substr(at + size, e.size()), e) << c.mode;
            at += size + e.size();
        }
        // Nothing may follow the last chunk's line ending.
        EXPECT_EQ(at, input.size());
        // In mode 6 the parameters start right after the command line; otherwise they start at the
        // beginning of the input.
        size_t parameters = c.command_first ? input.find(e) + e.size() : 0;
        EXPECT_EQ(input.find("RUZEZAZOD_MODULE=mod_cxconnector&"), parameters) << c.mode;
    }
}

TEST(ConnectorExecute, FailedRunsAreRetriedUpToDbFails)
{
    struct Case {
        const char *fails;
        int runs;
        int status;
        const char *message;
    };
    // With the setting empty, runs 1 and 2 fail and run 3 succeeds. With 2, both failures are used
    // up and the second run's message stands. With 0 there is a single run and a generic message.
    const Case cases[] = {
        {"", 3, 200, "hello"},
        {"2", 2, 500, "Database connection failure: busy"},
        {"0", 1, 500, "mod_cxconnector.c Database connection failed!"},
    };
    for (const Case &c : cases) {
        ConnectorSite site(Settings{{"dbFails", c.fails}});
        // Output without any WDB marker counts as a failed run.
        site.reply("no markers here\n", 1);
        site.reply("500 ERROR busy\n", 2); // its 500 must not stick to a later success
        Response r = site.get("/shop/ORDERS", "Accept: application/json\r\n"); // the title, not the page
        EXPECT_EQ(site.runs(), c.runs) << c.fails;
        EXPECT_EQ(r.status, c.status) << c.fails;
        EXPECT_NE(r.raw.find(c.message), std::string::npos) << r.raw;
    }
}

// When every attempt fails, the status the last one to set a status set
// stands, whatever the attempts after it did not say.
TEST(ConnectorExecute, StatusOfAFailedAttemptOutlivesLaterPlainFailures)
{
    const std::string no_licence = "Database connection failure: No database licenses available to process request";
    struct Case {
        const char *first, *second;
        int status;
        std::string message;
    };
    // A "Too many users" login gives 503, which survives a plain failure after it. A status line
    // of 409 also survives one. A later "User limit reached" replaces 409 with 503.
    const Case cases[] = {
        {"Login: Too many users\n", "no markers here\n", 503, no_licence},
        {"X-CXDB-STATUS: 409\n", "no markers here\n", 409, "mod_cxconnector.c Database connection failed!"},
        {"X-CXDB-STATUS: 409\n", "User limit reached\n", 503, no_licence},
    };
    for (const Case &c : cases) {
        // dbFails 2 gives exactly two runs, one per reply.
        ConnectorSite site(Settings{{"dbFails", "2"}});
        site.reply(c.first, 1);
        site.reply(c.second, 2);
        Response r = site.get("/shop/ORDERS", "Accept: application/json\r\n");
        EXPECT_EQ(site.runs(), 2);
        EXPECT_EQ(r.status, c.status) << c.first << c.second;
        EXPECT_NE(r.body.find("\"title\": \"" + c.message + "\""), std::string::npos) << r.raw;
    }
}

TEST(ConnectorExecute, ConfigurationFaultsFailBeforeAnythingRuns)
{
    struct Case {
        Settings settings;
        const char *message;
        int runs;
    };
    // An empty dbType, a required dbUsername that is not set, an empty command, and a command with
    // backticks each end with 500 before any run.
    const Case cases[] = {
        {{{"dbType", ""}}, "mod_cxconnector.c \\\"dbType\\\" element is missing in module configuration.", 0},
        {{{"dbRequired", "dbBinary,dbUsername"}}, "Required parameter dbUsername for platform UV is missing.", 0},
        {{{"dbCommand", ""}},
         "Database connection failure: Database request FAILED, Null Pointer.  Failure number: 3",
         0},
        {{{"dbCommand", "[DBBINARY] `echo [DBCMDLINE]`"}},
         "Database connection failure: Database request FAILED, Null Pointer.  Failure number: 3",
         0},
    };
    for (const Case &c : cases) {
        ConnectorSite site(c.settings);
        Response r = site.get("/shop/ORDERS", "Accept: application/json\r\n");
        EXPECT_EQ(r.status, 500);
        EXPECT_NE(r.body.find(c.message), std::string::npos) << r.raw;
        EXPECT_EQ(site.runs(), c.runs);
    }
}

TEST(ConnectorExecute, DebugLogMasksThePasswordAndCookies)
{
    // The password has a dollar sign, a blank and single quotes, and the template wraps it in
    // double quotes. args[1] proves it arrives intact as one argument.
    ConnectorSite site(
        Settings{{"dbPassword", "pa$$ 'w0rd'"}, {"dbCommand", "[DBBINARY] -p \"[DBPASSWORD]\" [DBCMDLINE]"}});
    ServeOptions debug;
    debug.args = {"-d"};
    Response r =
        site.request("GET /shop/ORDERS HTTP/1.1\r\nCookie: session=topsecret; other=alsosecret\r\n\r\n", debug);
    EXPECT_EQ(r.status, 200);
    std::vector<std::string> args = site.args(1);
    EXPECT_EQ(args[1], "pa$$ 'w0rd'");
    // The cookie reaches the program URL-encoded with lowercase hex in the last argument, while
    // the debug log masks it.
    EXPECT_NE(args.back().find("HTTP_COOKIE=session%3dtopsecret%3b+other%3dalsosecret"), std::string::npos);
    std::string log = site.install.log();
    EXPECT_NE(log.find("Actual executable command:"), std::string::npos);
    EXPECT_NE(log.find("HTTP_COOKIE=*****"), std::string::npos);
    // Fragments are searched so that no partial or re-encoded copy of a secret appears in the log
    // either.
    for (const char *secret : {"w0rd", "topsecret", "alsosecret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(ConnectorExecute, SilentProgramEndsTheAttemptAfterDbTimeout)
{
    // Each attempt may be silent for at most one second, and at most two attempts run.
    ConnectorSite site(Settings{{"dbTimeout", "1"}, {"dbFails", "2"}});
    // It would answer after its pause, which no attempt waits for.
    site.script("sleep 5\necho woke >> \"$dir/woke\"\ncat \"$dir/reply\"\n");
    Response r = site.get("/shop/ORDERS", "Accept: application/json\r\n");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("Database connection failure: Database program sent nothing for 1 seconds (dbTimeout)."),
              std::string::npos)
        << r.raw;
    // Both attempts run and both end by the silence limit.
    EXPECT_EQ(site.runs(), 2);
    EXPECT_FALSE(site.install.exists("db/woke"));
}

static bool process_exists(const std::string &pid)
{
    // Signal 0 only probes. Any error other than ESRCH, such as no permission, still counts as an
    // existing process.
    return kill(std::stoi(pid), 0) == 0 || errno != ESRCH;
}

// An attempt that dbTimeout ends takes its program and everything it
// started with it, before the next attempt starts: a program that ignores
// SIGTERM, and a child of it that would write later.
TEST(ConnectorExecute, TimedOutAttemptLeavesNothingRunning)
{
    ConnectorSite site(Settings{{"dbTimeout", "1"}, {"dbFails", "2"}});
    // On run 1 the script ignores TERM, starts a child that waits for the go file, records both
    // pids and sleeps. Every run then records any of those pids still alive in overlap.
    site.script("if [ \"$n\" = 1 ]; then\n"
                "  trap '' TERM\n"
                "  (until [ -e \"$dir/go\" ]; do sleep 0.1; done; echo late > \"$dir/late\") &\n"
                "  echo $$ $! > \"$dir/first\"\n"
                "  sleep 30\n"
                "fi\n"
                "for p in $(cat \"$dir/first\"); do kill -0 $p 2>/dev/null && echo $p >> \"$dir/overlap\"; done\n"
                "cat \"$dir/reply\"\n");
    Response r = site.get("/shop/ORDERS");
    EXPECT_EQ(r.raw, default_answer);
    EXPECT_EQ(site.runs(), 2);
    // An overlap file would mean run 2 started while the first run's program or its child still
    // lived.
    EXPECT_FALSE(site.install.exists("db/overlap")) << site.install.read("db/overlap");
    std::istringstream first(site.install.read("db/first"));
    int count = 0;
    for (std::string pid; first >> pid; count++)
        EXPECT_FALSE(process_exists(pid)) << pid;
    // Two pids: the shell's own ($$) and the background child's ($!).
    EXPECT_EQ(count, 2);
    // A surviving child polls every 0.1 s and would write late well within the following second.
    site.install.write("db/go", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(site.install.exists("db/late"));
}

TEST(ConnectorExecute, ProgramNeverHoldsTheClientConnection)
{
    // The script replies at once, then waits for release or 600 × 0.1 s, one minute.
    ConnectorSite site;
    // It lingers with its output still open until the test lets it go (or
    // a minute has passed), then says it has ended.
    site.script("cat \"$dir/reply\"\n"
                "i=0; while [ ! -e \"$dir/release\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
                "echo > \"$dir/ended\"\n");
    Response r = site.get("/shop/ORDERS");
    EXPECT_EQ(r.raw, default_answer);
    // The connection ended with the answer, while the program still ran.
    EXPECT_TRUE(r.closed);
    // The answer arrived while the program was still waiting.
    EXPECT_FALSE(site.install.exists("db/ended"));
    site.install.write("db/release", "");
    // Waits up to 60 seconds, matching the script's own limit.
    for (int i = 0; i < 600 && !site.install.exists("db/ended"); i++)
        usleep(100000);
    EXPECT_TRUE(site.install.exists("db/ended")); // it was left to end by itself
    // The descriptors of run 1 show its standard input and output as pipes and no socket, so the
    // client connection is not inherited.
    std::string fds = site.descriptors(1);
    EXPECT_NE(fds.find(" 0 -> pipe:"), std::string::npos) << fds;
    EXPECT_NE(fds.find(" 1 -> pipe:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

TEST(ConnectorExecute, OlderModuleNameServesTheSameWay)
{
    ConnectorSite site;
    // Appends a second handler, under the older module name, configured like shop.
    site.install.write("cx_voduzo.conf", site.install.read("cx_voduzo.conf") +
                                             "[handlers]\nlegacy = mod_delvoconnector\n[legacy]\n"
                                             "dbType = UV\ndbRequired = dbBinary\ndbBinary = " +
                                             site.db() +
                                             "/fake.sh\ndbCommand = [DBBINARY] [DBCMDLINE]\ncTypeIsStart = true\n");
    EXPECT_EQ(site.get("/legacy/ORDERS").raw, default_answer);
    ASSERT_EQ(site.runs(), 1);
    // The resource is prefixed with the handler name legacy, while the module pair still names
    // mod_cxconnector.
    EXPECT_EQ(site.args(1).at(1), "legacy/ORDERS");
    EXPECT_EQ(site.args(1).at(3).rfind("RUZEZAZOD_MODULE=mod_cxconnector&", 0), 0u);
}

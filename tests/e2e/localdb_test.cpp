// SPDX-License-Identifier: Apache-2.0
// The LOCAL platform's database program run the way the connector runs
// it: command lines, chunked and standard-input parameters, the WDB lines
// it answers with, program names, concurrent requests, stale pieces, the
// account set-up and the application commands.
#include "harness.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

// An installation directory holding a LOCAL account that has been set up.
class LocalAccount : public ::testing::Test {
protected:
    Installation install;
    std::string account = install.path("localdb");

    void SetUp() override
    {
        ASSERT_EQ(local({"CXAPPS.SETUP"}).output, "LOCAL account " + account + " is set up (installer version 1.0)\n");
    }

    RunResult local(const std::vector<std::string> &command, const std::string &input = "") const
    {
        std::vector<std::string> args = {"-a", account};
        args.insert(args.end(), command.begin(), command.end());
        return run_binary(CXLOCALDB_BINARY, args, input);
    }

    std::string wdb(const std::string &command_line, const std::string &input = "") const
    {
        return local({command_line}, input).output;
    }

    // A run as the connector makes it for attempt `attempt` of `attempts`.
    std::string wdb_attempt(const std::string &command_line, int attempt, int attempts) const
    {
        return run_binary("/usr/bin/env",
                          {"CXDB_ATTEMPT=" + std::to_string(attempt), "CXDB_ATTEMPTS=" + std::to_string(attempts),
                           CXLOCALDB_BINARY, "-a", account, command_line})
            .output;
    }

    void program(const std::string &name, const std::string &script, int mode = 0755) const
    {
        install.write("localdb/programs/" + name, "#!/bin/sh\n" + script, mode);
    }

    std::vector<std::string> work_files() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(account + "/work"))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// A program that answers with its parameters as the connector would relay them.
const char echo_parameters[] = "printf 'Content-type: text/plain\\n\\n%s\\n' \"$CX_PARAMS\"\n";

// The mark before the error line of a refusal, which the connector does
// not try again.
const std::string refused = "X-CXDB-FAILURE: refused\n";

std::string answer(const std::string &body)
{
    return "700 WDB-START\nContent-type: text/plain\r\n\r\n" + body + "800 WDB-COMPLETE\n";
}

// The page that answers a program that does not exist, as shaped below.
std::string not_found(const std::string &program)
{
    return "X-CXDB-STATUS: 404\n700 WDB-START\nContent-type: text/html\r\n\r\n"
           "[error page 404: The program " +
           program + " does not exist.]\n800 WDB-COMPLETE\n";
}

// The output with the server's error page in it cut down to its status
// and its detail; the page's own shape is the server's (request cycle).
std::string shaped(const std::string &output)
{
    static const std::regex page(
        "<!DOCTYPE html[\\s\\S]*?<title>[^<]*\\(([0-9]+)\\)</title>[\\s\\S]*?<h2>([^<]*) </h2>[\\s\\S]*?"
        "Reference: <code>[0-9]+</code>[\\s\\S]*?</html>\n");
    return std::regex_replace(output, page, "[error page $1: $2]\n");
}

} // namespace

TEST_F(LocalAccount, WrapsTheProgramsHeadersAndBodyInWdbLines)
{
    program("shop/ORDERS", "echo 'Status: 201 Created'\n"
                           "echo 'Content-Type:text/html'\n"
                           "printf 'Set-Cookie: a=b\\r\\n'\n"
                           "echo\n"
                           "echo '<p>made</p>'\n"
                           "printf 'no line end'\n");
    EXPECT_EQ(wdb("WDB.INIT shop/ORDERS 17-1-1 id=7"),
              "X-CXDB-STATUS: 201\n700 WDB-START\nContent-type: text/html\r\nSet-Cookie: a=b\r\n\r\n"
              "<p>made</p>\nno line end\n800 WDB-COMPLETE\n");

    // NUL bytes are left out (the connector would drop them), anywhere in
    // the body, so a body holding one is passed through piece by piece.
    program("shop/NUL", "printf 'Content-type: text/plain\\n\\na\\000b\\n\\000\\000c'\n");
    EXPECT_EQ(wdb("WDB.INIT shop/NUL 19-1-1 "), answer("ab\nc\n"));

    // The default handler's programs lie directly in programs/.
    program("HOME", "printf 'Content-type: text/plain\\n\\nhome\\n'\n");
    EXPECT_EQ(wdb("WDB.INIT HOME 18-1-1 "), answer("home\n"));
}

TEST_F(LocalAccount, ProgramGetsParametersDecodedPairsAndServerVariables)
{
    program("shop/ENV", "printf 'Content-type: text/plain\\n\\n'\n"
                        "for v in CX_ACCOUNT CX_PROGRAM CX_REQUEST_ID QUERY_STRING REQUEST_METHOD REMOTE_ADDR \\\n"
                        "  PATH_INFO HTTP_X_ID HTTP_PROXY INSTALL_PATH CX_PARAM_name CX_PARAM_first_name \\\n"
                        "  CX_PARAM_REMOTE_ADDR CX_PARAM___body__ CX_PARAM_x TERM; do\n"
                        "  printf '%s=[%s]\\n' $v \"$(printenv $v || echo unset)\"\n"
                        "done\n"
                        "pwd\n"
                        "printf 'stdin=[%s]\\n' \"$(cat)\"\n"
                        "echo 'to the log' >&2\n");
    std::string parameters = "name=Ren%c3%a9+Dupont&first-name=a&name=second&REMOTE_ADDR=10.6.6.6"
                             "&RUZEZAZOD_MODULE=mod_cxconnector&REMOTE_ADDR=127.0.0.1&REQUEST_METHOD=POST"
                             "&RUZEZAZOD_HANDLER=shop&PATH_INFO=/shop/ENV&SERVER_PORT=0"
                             "&INSTALL_PATH=/opt/cx/bin/cxvoduzo&HTTP_X_ID=9&HTTP_PROXY=evil:1"
                             "&__body__=%7b%22a%22%3a1%7d";
    // Request variables inherited from the caller never reach the program.
    RunResult run =
        run_binary("/usr/bin/env", {"REQUEST_METHOD=forged", "CX_PARAM_x=forged", "TERM=vt100", CXLOCALDB_BINARY, "-a",
                                    account, "WDB.INIT shop/ENV 77-1-1 " + parameters});
    EXPECT_EQ(run.output, answer("CX_ACCOUNT=[" + account +
                                 "]\nCX_PROGRAM=[shop/ENV]\nCX_REQUEST_ID=[77]\n"
                                 "QUERY_STRING=[name=Ren%c3%a9+Dupont&first-name=a&name=second&REMOTE_ADDR=10.6.6.6]\n"
                                 "REQUEST_METHOD=[POST]\nREMOTE_ADDR=[127.0.0.1]\nPATH_INFO=[/shop/ENV]\n"
                                 "HTTP_X_ID=[9]\nHTTP_PROXY=[unset]\nINSTALL_PATH=[/opt/cx/bin/cxvoduzo]\n"
                                 "CX_PARAM_name=[René Dupont]\nCX_PARAM_first_name=[a]\n"
                                 "CX_PARAM_REMOTE_ADDR=[10.6.6.6]\nCX_PARAM___body__=[{\"a\":1}]\nCX_PARAM_x=[unset]\n"
                                 "TERM=[vt100]\n" +
                                 account + "\nstdin=[" + parameters + "]\n"));
    // Headed by the time, the reference (the request's identifier when
    // run by hand) and the program.
    EXPECT_TRUE(std::regex_match(install.read("localdb/log/programs.log"),
                                 std::regex("[A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]  "
                                            "Ref\\(77\\) shop/ENV - to the log\n")))
        << install.read("localdb/log/programs.log");
}

TEST_F(LocalAccount, ServerPairsForgedByTheClientAreRefused)
{
    program("shop/ENV", echo_parameters);
    EXPECT_EQ(wdb("WDB.INIT shop/ENV 5-1-1 RUZEZAZOD_MODULE=mod_cxconnector&REMOTE_ADDR=10.6.6.6"
                  "&RUZEZAZOD_MODULE=mod_cxconnector&REMOTE_ADDR=127.0.0.1&INSTALL_PATH=/x"),
              refused + "500 ERROR Request 5 carries the server's RUZEZAZOD_MODULE pair more than once\n");
}

TEST_F(LocalAccount, JoinsTheChunksOfARequest)
{
    program("shop/ECHO", echo_parameters);
    std::string first(1024, 'a'), second(1024, 'b'), third(452, 'c');
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 123-1-3 " + first), "800 WDB-COMPLETE\n");
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 123-2-3 " + second), "800 WDB-COMPLETE\n");
    EXPECT_EQ(work_files().size(), 2u);
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 123-3-3 " + third), answer(first + second + third + "\n"));
    EXPECT_TRUE(work_files().empty());

    // A last chunk without its earlier pieces fails and runs nothing.
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 124-2-2 x"), refused + "500 ERROR Request 124: chunk 1 of 2 is missing\n");
}

TEST_F(LocalAccount, RetriedLastChunkStillFindsItsPieces)
{
    // Fails on its first run only, as a database error the connector retries.
    program("shop/ONCE", "if [ ! -e data/ran ]; then touch data/ran; exit 4; fi\n" + std::string(echo_parameters));
    EXPECT_EQ(wdb("WDB.INIT shop/ONCE 9-1-2 " + std::string(200, 'p')), "800 WDB-COMPLETE\n");
    EXPECT_EQ(wdb("WDB.INIT shop/ONCE 9-2-2 q"), "500 ERROR Program 'shop/ONCE' failed (exit status 4)\n");
    EXPECT_EQ(wdb("WDB.INIT shop/ONCE 9-2-2 q"), answer(std::string(200, 'p') + "q\n"));
}

// A chunked request's pieces stay for the retries of a failed chunk and go
// with its last attempt, whether the request failed in its last chunk or
// in an earlier one.
TEST_F(LocalAccount, PiecesGoWithTheLastAttemptOfAFailedChunk)
{
    program("shop/FAIL", "exit 4\n");
    program("shop/ECHO", echo_parameters);
    const std::string fails = "500 ERROR Program 'shop/FAIL' failed (exit status 4)\n";
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/FAIL 9-1-3 " + std::string(200, 'p'), 1, 2), "800 WDB-COMPLETE\n");
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/FAIL 9-2-3 q", 1, 2), "800 WDB-COMPLETE\n");
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/FAIL 9-3-3 r", 1, 2), fails);
    EXPECT_EQ(work_files().size(), 2u);
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/FAIL 9-3-3 r", 2, 2), fails);
    EXPECT_TRUE(work_files().empty());

    // Refused in its last chunk (a forged server pair): the same.
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/ECHO 10-1-2 RUZEZAZOD_MODULE=mod_cxconnector&", 1, 1), "800 WDB-COMPLETE\n");
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/ECHO 10-2-2 RUZEZAZOD_MODULE=mod_cxconnector", 1, 1),
              refused + "500 ERROR Request 10 carries the server's RUZEZAZOD_MODULE pair more than once\n");
    EXPECT_TRUE(work_files().empty());

    // A refusal is never tried again, nor is a program that failed when the
    // connector says so (CXDB_RERUN no: a request that is not idempotent):
    // both take the pieces along on any attempt.
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/ECHO 14-1-2 RUZEZAZOD_MODULE=mod_cxconnector&", 1, 3), "800 WDB-COMPLETE\n");
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/ECHO 14-2-2 RUZEZAZOD_MODULE=mod_cxconnector", 1, 3),
              refused + "500 ERROR Request 14 carries the server's RUZEZAZOD_MODULE pair more than once\n");
    EXPECT_TRUE(work_files().empty());
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/FAIL 15-1-2 " + std::string(200, 'p'), 1, 3), "800 WDB-COMPLETE\n");
    EXPECT_EQ(work_files().size(), 1u);
    EXPECT_EQ(run_binary("/usr/bin/env", {"CXDB_ATTEMPT=1", "CXDB_ATTEMPTS=3", "CXDB_RERUN=no", CXLOCALDB_BINARY, "-a",
                                          account, "WDB.INIT shop/FAIL 15-2-2 r"})
                  .output,
              fails);
    EXPECT_TRUE(work_files().empty());

    // An earlier chunk that cannot be stored on its last attempt takes the
    // pieces before it along.
    EXPECT_EQ(wdb_attempt("WDB.INIT shop/ECHO 11-1-3 a", 1, 1), "800 WDB-COMPLETE\n");
    install.write("localdb/work/11-3-2-shop+ECHO.piece/blocked", "");
    EXPECT_NE(wdb_attempt("WDB.INIT shop/ECHO 11-2-3 b", 1, 2).find("500 ERROR"), std::string::npos);
    EXPECT_EQ(work_files().size(), 2u);
    EXPECT_NE(wdb_attempt("WDB.INIT shop/ECHO 11-2-3 b", 2, 2).find("500 ERROR"), std::string::npos);
    EXPECT_EQ(work_files(), std::vector<std::string>{"11-3-2-shop+ECHO.piece"});
}

// The pieces of one request may not pass the parameters' own limit: a
// request whose chunks would store more fails at its first chunk.
TEST_F(LocalAccount, PiecesOfOneRequestAreBounded)
{
    program("shop/ECHO", echo_parameters);
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 12-1-50000 " + std::string(200, 'x')),
              refused + "500 ERROR Request 12: parameters longer than 8388608 bytes\n");
    EXPECT_TRUE(work_files().empty());
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 13-1-50000 " + std::string(160, 'x')), "800 WDB-COMPLETE\n");
    EXPECT_EQ(work_files().size(), 1u);
}

TEST_F(LocalAccount, TakesParametersFromStandardInputInVariableMode)
{
    program("shop/ECHO", echo_parameters);
    std::string first(1024, 'a'), second(1024, 'b'), third(452, 'c');
    for (const char *line_end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::Message() << "line end " << (int)line_end[0]);
        std::string input = first + line_end + second + line_end + third + line_end;
        EXPECT_EQ(wdb("WDB.INIT shop/ECHO 55-1-3 %%", input), answer(first + second + third + "\n"));
        // The command line itself as the first input line, the command-line word empty.
        EXPECT_EQ(local({""}, std::string("WDB.INIT shop/ECHO 56-1-3 %%") + line_end + input).output,
                  answer(first + second + third + "\n"));
    }
    // "%%" as a later chunk is just that chunk's text.
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 57-1-2 " + first), "800 WDB-COMPLETE\n");
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 57-2-2 %%", "not read"), answer(first + "%%\n"));
}

// The connector feeds variable-mode parameters to a command it has just
// started, and a command gone before they are written counts as one that
// could not be started, hiding the refusal's reason.
TEST_F(LocalAccount, RefusalInVariableModeWaitsForTheInput)
{
    RunResult run = run_binary("/bin/bash", {"-c", "(sleep 0.3; echo late) | '" + std::string(CXLOCALDB_BINARY) +
                                                       "' -a '" + account +
                                                       "' 'WDB.INIT shop/.hidden 1-1-1 %%';"
                                                       " echo \"writer ${PIPESTATUS[0]}\""});
    EXPECT_EQ(run.output, refused + "500 ERROR Invalid program name 'shop/.hidden'\nwriter 0\n");
    // A program that does not exist is answered after the input too.
    run = run_binary("/bin/bash",
                     {"-c", "(sleep 0.3; echo late) | '" + std::string(CXLOCALDB_BINARY) + "' -a '" + account +
                                "' 'WDB.INIT shop/NOPE 1-1-1 %%';"
                                " echo \"writer ${PIPESTATUS[0]}\""});
    EXPECT_EQ(shaped(run.output), not_found("shop/NOPE") + "writer 0\n");
}

TEST_F(LocalAccount, ProgramNamesAndIdentifiersAreChecked)
{
    program("shop/ORDERS", echo_parameters);
    program("secret", echo_parameters);
    install.write("localdb/programs/shop/NOEXEC", "#!/bin/sh\n", 0644);
    const std::pair<std::string, std::string> cases[] = {
        {"../secret 1-1-1 x", "Invalid program name '../secret'"},
        {"shop/../secret 1-1-1 x", "Invalid program name 'shop/../secret'"},
        {"shop/.hidden 1-1-1 x", "Invalid program name 'shop/.hidden'"},
        {"a/b/c 1-1-1 x", "Invalid program name 'a/b/c'"},
        {"/etc/passwd 1-1-1 x", "Invalid program name '/etc/passwd'"},
        {"shop/ 1-1-1 x", "Invalid program name 'shop/'"},
        {"shop/OR%2fDERS 1-1-1 x", "Invalid program name 'shop/OR%2fDERS'"},
        {"shop/ORDERS 1-1 x", "Invalid request identifier '1-1'"},
        {"shop/ORDERS 1/2-1-1 x", "Invalid request identifier '1/2-1-1'"},
        {"shop/ORDERS 7-0-1 x", "Invalid request identifier '7-0-1'"},
        {"shop/ORDERS 7-3-2 x", "Invalid request identifier '7-3-2'"},
        {"shop/ORDERS 7-1-999999 x", "Invalid request identifier '7-1-999999'"},
        {"shop/NOEXEC 1-1-1 x", "Program 'shop/NOEXEC' is not executable"},
    };
    // Each is a refusal: the connector does not try it again.
    for (const auto &[arguments, message] : cases)
        EXPECT_EQ(wdb("WDB.INIT " + arguments), refused + "500 ERROR " + message + "\n") << arguments;
    // A program that does not exist is a page of its own with status 404;
    // a chunk before the last stores nothing and gets the end line.
    const std::pair<std::string, std::string> missing[] = {
        {"shop/MISSING 1-1-1 x", not_found("shop/MISSING")},
        {"shop/orders 1-1-1 x", not_found("shop/orders")},
        {"shop 1-1-1 x", not_found("shop")},
        {"shop/MISSING 8-1-2 x", "800 WDB-COMPLETE\n"},
        {"shop/MISSING 8-2-2 y", not_found("shop/MISSING")},
    };
    for (const auto &[arguments, output] : missing)
        EXPECT_EQ(shaped(wdb("WDB.INIT " + arguments)), output) << arguments;
    // Handlers match ignoring case, as the server matches them.
    EXPECT_EQ(wdb("WDB.INIT SHOP/ORDERS 1-1-1 x"), answer("x\n"));
    EXPECT_TRUE(work_files().empty());
}

// One error line, after a mark when the failure is a refusal (an answer
// that is not a header block, which the program would give again); a
// program that failed is not marked, since it may have done its work.
TEST_F(LocalAccount, FailingProgramsGiveOneErrorLineAndNothingElse)
{
    struct Case {
        const char *script, *problem;
        bool refusal;
    };
    const Case cases[] = {
        {"printf 'Content-type: text/plain\\n\\nhalf'\nexit 3\n", "failed (exit status 3)", false},
        {"printf 'Content-type: text/plain\\n\\n'\nkill -9 $$\n", "failed (signal 9)", false},
        {"echo hello\n", "printed a malformed header line", true},
        {"printf 'X-A: 1\\n\\nbody\\n'\n", "printed no Content-type header", true},
        {"printf 'Status: fine\\nContent-type: text/plain\\n\\n'\n", "printed an invalid Status header", true},
        {"printf 'Content-type: a\\nContent-type: b\\n\\n'\n", "printed two Content-type headers", true},
        {"head -c 70000 /dev/zero | tr '\\0' x\n", "printed more than 64 KiB of headers", true},
        {"printf 'X-A: '; head -c 65536 /dev/zero | tr '\\0' x; printf '\\nContent-type: a\\n\\n'\n",
         "printed more than 64 KiB of headers", true},
        {"exit 0\n", "printed nothing", true}, // the last: the run below expects it
    };
    for (const Case &c : cases) {
        program("shop/BAD", c.script);
        EXPECT_EQ(wdb("WDB.INIT shop/BAD 3-1-1 x"),
                  (c.refusal ? refused : "") + "500 ERROR Program 'shop/BAD' " + c.problem + "\n")
            << c.script;
    }
    EXPECT_EQ(local({"WDB.INIT shop/BAD 3-1-1 x"}).exit_status, 1);
    // A caller that ignores SIGCHLD (as a server that never waits may) does
    // not hide the program's exit status.
    EXPECT_EQ(run_binary("/usr/bin/perl", {"-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV", CXLOCALDB_BINARY, "-a", account,
                                           "WDB.INIT shop/BAD 3-1-1 x"})
                  .output,
              refused + "500 ERROR Program 'shop/BAD' printed nothing\n");
    EXPECT_EQ(wdb("NO.SUCH.COMMAND x"), refused + "500 ERROR cxlocaldb: unknown command 'NO.SUCH.COMMAND'\n");
    EXPECT_EQ(run_binary(CXLOCALDB_BINARY, {"CXAPPS.STATUS"}).output,
              refused + "500 ERROR cxlocaldb: no account directory given (-a)\n");
}

TEST_F(LocalAccount, ConcurrentRequestsOfOneProgramNeverMix)
{
    program("shop/ECHO", "sleep 0.05\n" + std::string(echo_parameters));
    const int requests = 8;
    std::vector<std::string> answers(requests);
    std::vector<std::thread> threads;
    auto chunk = [](int request, int seq) { return std::string(300, (char)('a' + request)) + std::to_string(seq); };
    for (int r = 0; r < requests; r++)
        threads.emplace_back([&, r] {
            std::string id = "900" + std::to_string(r);
            for (int seq = 1; seq <= 3; seq++)
                answers[r] += wdb("WDB.INIT shop/ECHO " + id + "-" + std::to_string(seq) + "-3 " + chunk(r, seq));
        });
    for (auto &thread : threads)
        thread.join();
    for (int r = 0; r < requests; r++)
        EXPECT_EQ(answers[r],
                  "800 WDB-COMPLETE\n800 WDB-COMPLETE\n" + answer(chunk(r, 1) + chunk(r, 2) + chunk(r, 3) + "\n"));
    EXPECT_TRUE(work_files().empty());
}

TEST_F(LocalAccount, StaleWorkFilesAreRemovedWhenARequestStarts)
{
    program("shop/ECHO", echo_parameters);
    // A piece of a request that never finished and a crashed run's temporary file.
    std::string stale = install.write("localdb/work/1-2-1-shop+ECHO.piece", "old");
    std::string crashed = install.write("localdb/work/.tmp-AbCdEf", "half");
    std::string fresh = install.write("localdb/work/2-2-1-shop+ECHO.piece", "new");
    utimbuf old_times = {time(nullptr) - 3600, time(nullptr) - 3600};
    utime(stale.c_str(), &old_times);
    utime(crashed.c_str(), &old_times);
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 3-1-2 " + std::string(200, 'x')), "800 WDB-COMPLETE\n");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_TRUE(fs::exists(fresh));
    // A fresh request's pieces still join.
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 2-2-2 y"), answer("newy\n"));

    // Every start cleans up, not only that of a chunked request.
    std::string left = install.write("localdb/work/4-2-1-shop+ECHO.piece", "old");
    utime(left.c_str(), &old_times);
    EXPECT_EQ(wdb("WDB.INIT shop/ECHO 5-1-1 z"), answer("z\n"));
    EXPECT_FALSE(fs::exists(left));
}

TEST_F(LocalAccount, StatusReportsSetUpAndInstalledApplications)
{
    Installation other;
    std::string fresh = other.path("never-set-up");
    RunResult before = run_binary(CXLOCALDB_BINARY, {"-a", fresh, "CXAPPS.STATUS"});
    EXPECT_EQ(before.output, "ERROR: LOCAL account " + fresh + " is not set up\n");
    EXPECT_EQ(before.exit_status, 1);

    EXPECT_EQ(wdb("CXAPPS.STATUS"), "INSTALLER-VERSION: 1.0\n");
    // Set-up again keeps what is installed.
    install.write("localdb/apps/shop", "Shop,2.1,shop\n");
    install.write("localdb/apps/blog", "Blog,1.0,blog\n");
    EXPECT_EQ(local({"CXAPPS.SETUP"}).exit_status, 0);
    EXPECT_EQ(wdb("CXAPPS.STATUS"), "INSTALLER-VERSION: 1.0\nAPP: Blog,1.0,blog\nAPP: Shop,2.1,shop\n");
}

TEST_F(LocalAccount, InstalledApplicationIsRunAndListed)
{
    std::string package = install.path("docroot/orders/CX-PACKAGE");
    install.write("docroot/orders/CX-PACKAGE/manifest",
                  "# the demo\nNAME: Order List\nVERSION: 1.2\nHANDLER: orders\n");
    // Archives do not always keep the executable bit; the installer sets it.
    install.write("docroot/orders/CX-PACKAGE/programs/LIST",
                  "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\norders of %s\\n' \"$CX_PARAM_who\"\n", 0644);
    EXPECT_EQ(wdb("CXAPPS.INSTALLER " + package),
              "Installing Order List version 1.2 for handler orders\nInstalled program orders/LIST\n"
              "Application Install Complete\n");
    EXPECT_EQ(wdb("WDB.INIT orders/LIST 4-1-1 who=me"), answer("orders of me\n"));
    EXPECT_EQ(wdb("CXAPPS.STATUS"), "INSTALLER-VERSION: 1.0\nAPP: Order List,1.2,orders\n");
    EXPECT_TRUE(fs::is_directory(account + "/data/orders"));
}

TEST_F(LocalAccount, BrokenPackagesInstallNothing)
{
    std::string package = install.path("docroot/bad/CX-PACKAGE");
    const std::string good_manifest = "NAME: Bad\nVERSION: 1\nHANDLER: bad\n";
    const std::pair<std::string, std::string> manifests[] = {
        {"NAME: Bad\nVERSION: 1\n", "needs NAME"},
        {"NAME: Bad\nVERSION: 1\nHANDLER: ../bad\n", "needs NAME"},
        {"NAME: Bad, Inc\nVERSION: 1\nHANDLER: bad\n", "needs NAME"},
    };
    for (const auto &[manifest, message] : manifests) {
        install.write("docroot/bad/CX-PACKAGE/manifest", manifest);
        std::string output = wdb("CXAPPS.INSTALLER " + package);
        EXPECT_EQ(output.rfind("ERROR: " + package + "/manifest " + message, 0), 0u) << output;
    }
    install.write("docroot/bad/CX-PACKAGE/manifest", good_manifest);
    install.write("docroot/bad/CX-PACKAGE/programs/GOOD", "#!/bin/sh\n");
    fs::create_symlink("/etc/passwd", package + "/programs/LINK");
    EXPECT_EQ(wdb("CXAPPS.INSTALLER " + package),
              "ERROR: " + package + "/programs/LINK is not a plain file with a plain name\n");
    EXPECT_FALSE(fs::exists(account + "/programs/bad"));
    EXPECT_EQ(wdb("CXAPPS.STATUS"), "INSTALLER-VERSION: 1.0\n");

    Installation other;
    std::string fresh = other.path("never-set-up");
    EXPECT_EQ(run_binary(CXLOCALDB_BINARY, {"-a", fresh, "CXAPPS.INSTALLER " + package}).output,
              "ERROR: LOCAL account " + fresh + " is not set up\n");
}

// The shipped platform definition's commands, run through the shell with
// the tags in place, as the dashboard and the connector run them.
TEST(LocalPlatform, ShippedCommandsSetUpAndServe)
{
    std::ifstream file(source_path("install/core/LOCAL/platform.conf"));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(file, line);) {
        size_t equals = line.find('=');
        if (line.empty() || line[0] == ';' || equals == std::string::npos)
            continue;
        std::string key = line.substr(0, line.find_first_of(" =")), value = line.substr(equals + 1);
        value = value.substr(value.find_first_not_of(' '));
        values[key] = value.substr(1, value.size() - 2); // the enclosing quotes
    }
    Installation install;
    auto fill = [&](std::string text, const std::string &command_line) {
        for (const auto &[tag, value] : std::map<std::string, std::string>{{"[DBBINARY]", CXLOCALDB_BINARY},
                                                                           {"[DBACCTPATH]", install.path("acct")},
                                                                           {"[DBCMDLINE]", command_line}})
            for (size_t at; (at = text.find(tag)) != std::string::npos;)
                text.replace(at, tag.size(), value);
        return text;
    };
    EXPECT_EQ(values["dbRequired"], "dbBinary,dbAcctPath");
    EXPECT_EQ(values["install_files"], "[DBBINARY]");
    EXPECT_EQ(values.count("install_command2"), 0u);
    RunResult setup = run_binary("/bin/sh", {"-c", fill(values["install_command1"], "")});
    EXPECT_EQ(setup.output, "LOCAL account " + install.path("acct") + " is set up (installer version 1.0)\n");
    install.write("acct/programs/web/HELLO",
                  "#!/bin/sh\nprintf 'Content-type: text/html\\n\\nhello %s\\n' \"$CX_PARAM_n\"\n", 0755);
    EXPECT_EQ(run_binary("/bin/sh", {"-c", fill(values["dbCommand"], "WDB.INIT web/HELLO 1-1-1 n=you")}).output,
              "700 WDB-START\nContent-type: text/html\r\n\r\nhello you\n800 WDB-COMPLETE\n");
    EXPECT_EQ(run_binary("/bin/sh", {"-c", fill(values["dbCommand"], "CXAPPS.STATUS")}).output,
              "INSTALLER-VERSION: 1.0\n");
}

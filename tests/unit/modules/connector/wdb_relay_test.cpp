// SPDX-License-Identifier: Apache-2.0
// The relay's output: a large answer goes out in large writes, and what a
// program has said reaches the client before the relay waits for more;
// and the kind of failure a program's output shows.
#include "base/child_process.h"
#include "http/client_stream.h"
#include "http/response.h"
#include "modules/connector/wdb_relay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The relay writes into one end of a socket pair that keeps the bounds of
// each write; the test reads the other, a write at a time.
struct RelayClient {
    RelayClient() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0); }
    ~RelayClient()
    {
        close(ends[0]);
        close(ends[1]);
    }
    // What has arrived, until `text` is in it or the writer is gone.
    std::string read_until(std::string_view text)
    {
        std::vector<char> block(1 << 20); // more than any one write
        ssize_t n;
        while (received.find(text) == std::string::npos && (n = read(ends[0], block.data(), block.size())) > 0) {
            received.append(block.data(), (size_t)n);
            reads++;
        }
        return received;
    }
    int ends[2];
    std::string received;
    int reads = 0;
};

// The client's end is closed for writing once the relay is done.
AttemptOutcome relay(int output, int client_descriptor, std::string &error_text)
{
    PlatformRecord record;
    record.timeout_seconds = 30;
    ClientStream client(-1, client_descriptor);
    Response response(client);
    AttemptOutcome outcome;
    {
        ClientAnswer answer{response, client};
        outcome = relay_wdb_output(record, RunOrder::last, output, answer, error_text);
    }
    shutdown(client_descriptor, SHUT_WR);
    return outcome;
}

// What the client receives when a program prints `output`: the relay
// reads it from `cat` of a file, as it would read a program.
struct Relayed {
    AttemptOutcome outcome = AttemptOutcome::not_started;
    bool completed = false;
    std::string error_text;
    std::string received;
    int reads = 0;
};

Relayed relay_printed(const std::string &output)
{
    char pattern[] = "/tmp/cxvoduzo-relay-XXXXXX";
    Relayed result;
    if (mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "no temporary directory";
        return result;
    }
    std::string answer = std::string(pattern) + "/answer";
    std::ofstream(answer, std::ios::binary) << output;
    ChildProcess child = ChildProcess::shell("cat " + answer);
    if (child.started()) {
        RelayClient client;
        std::thread relay_thread([&] {
            result.outcome = relay(child.output(), client.ends[1], result.error_text);
            result.completed = result.outcome == AttemptOutcome::completed;
        });
        result.received = client.read_until("<never>");
        result.reads = client.reads;
        relay_thread.join();
    } else
        ADD_FAILURE() << "cat could not be started";
    std::filesystem::remove_all(pattern);
    return result;
}

// The body the client received, after the header block.
std::string body_of(const Relayed &relayed)
{
    size_t end = relayed.received.find("\r\n\r\n");
    return end == std::string::npos ? "<no header block>" : relayed.received.substr(end + 4);
}

} // namespace

TEST(WdbRelay, PartOfAnAnswerReachesTheClientWhileTheProgramIsSilent)
{
    char pattern[] = "/tmp/cxvoduzo-relay-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string release = std::string(pattern) + "/release";
    // The rest comes once the test has seen the first part (or after ten
    // seconds without it, saying so).
    std::string script = "printf '700 WDB-START\\nContent-type: text/plain\\r\\n\\r\\nfirst part\\n'; i=0; "
                         "while [ ! -e " +
                         release +
                         " ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done; "
                         "[ -e " +
                         release +
                         " ] && echo released || echo 'not released'; "
                         "printf '800 WDB-COMPLETE\\n'";
    ChildProcess child = ChildProcess::shell(script);
    ASSERT_TRUE(child.started());
    RelayClient client;
    std::string error_text;
    bool completed = false;
    std::thread relay_thread(
        [&] { completed = relay(child.output(), client.ends[1], error_text) == AttemptOutcome::completed; });
    EXPECT_NE(client.read_until("first part\n").find("\r\n\r\nfirst part\n"), std::string::npos);
    close(open(release.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    std::string all = client.read_until("<never>");
    relay_thread.join();
    EXPECT_TRUE(completed) << error_text;
    EXPECT_TRUE(all.ends_with("first part\nreleased\n")) << all;
    child.close();
    std::filesystem::remove_all(pattern);
}

TEST(WdbRelay, LargeAnswerGoesOutInLargeWrites)
{
    const std::string line(99, 'x');
    const int lines = 20000;
    std::string output = "700 WDB-START\nContent-type: text/plain\r\n\r\n";
    for (int i = 0; i < lines; i++)
        output += line + "\n";
    Relayed relayed = relay_printed(output + "800 WDB-COMPLETE\n");
    EXPECT_TRUE(relayed.completed) << relayed.error_text;
    EXPECT_EQ(body_of(relayed).size(), lines * (line.size() + 1));
    // A write per line would be 20000 writes; a write per read of the
    // program's output (at most a pipe's worth each) is a few dozen.
    EXPECT_LT(relayed.reads, 2000);
}

// Body lines go out in spans, but each as the line-by-line relay treats
// it: NUL bytes dropped, long lines whole, a content-type line passed on,
// the end line ending the answer (what follows it is not relayed).
TEST(WdbRelay, BodyLinesKeepTheirMeaningWhenRelayedInSpans)
{
    const std::string long_line(1500, 'y');
    std::string plain;
    for (int i = 0; i < 2000; i++)
        plain += "line " + std::to_string(i) + "\n";
    Relayed relayed =
        relay_printed("700 WDB-START\nContent-type: text/plain\r\n\r\n" + plain + std::string("a\0b\n", 4) +
                      "content-type: x\n" + long_line + "\n" + plain + "800 WDB-COMPLETE\nafter the end\n");
    EXPECT_TRUE(relayed.completed) << relayed.error_text;
    EXPECT_TRUE(body_of(relayed) == plain + "ab\ncontent-type: x\n" + long_line + "\n" + plain);
}

// What the output shows decides whether another attempt may follow: the
// database's marks and its "try again" signals, before the start line.
TEST(WdbRelay, OutputTellsTheKindOfFailure)
{
    const std::string answer = "700 WDB-START\nContent-type: text/plain\n\nok\n800 WDB-COMPLETE\n";
    const std::pair<std::string, AttemptOutcome> cases[] = {
        {answer, AttemptOutcome::completed},
        {"X-CXDB-STATUS: 503\n" + answer, AttemptOutcome::completed},
        {"500 ERROR Program 'x' failed (exit status 3)\n", AttemptOutcome::failed},
        {"X-CXDB-FAILURE: refused\n500 ERROR Program 'x' is not executable\n", AttemptOutcome::refused},
        {"X-CXDB-FAILURE: not-started\r\n500 ERROR cannot create a work file\n", AttemptOutcome::not_started},
        {"X-CXDB-FAILURE: later\n500 ERROR unknown mark\n", AttemptOutcome::failed},
        {"X-CXDB-STATUS: 503\n500 ERROR busy\n", AttemptOutcome::busy},
        {"X-CXDB-STATUS: 503\n", AttemptOutcome::busy},
        {"X-CXDB-STATUS: 409\n500 ERROR conflict\n", AttemptOutcome::failed},
        {"Login: Too many users\n", AttemptOutcome::busy},
        {"", AttemptOutcome::cut_off},
        {"700 WDB-START\nContent-type: text/plain\n\npart\n", AttemptOutcome::cut_off},
        {"X-CXDB-CONTENT-FILE: /nonexistent/f\n700 WDB-START\nContent-type: text/plain\n800 WDB-COMPLETE\n",
         AttemptOutcome::failed},
    };
    for (const auto &[output, outcome] : cases)
        EXPECT_EQ(relay_printed(output).outcome, outcome) << output;
}

// SPDX-License-Identifier: Apache-2.0
// The http_request sub-mode run as the real program against a loopback
// server in the test that records the request bytes and plays a scripted
// answer.
#include "harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Every recorded request ends with this line and an empty line. The lines end in a bare "\n", not
// "\r\n", which is why serve looks for "\n\n".
const std::string agent = "User-Agent: cxAppServer/1.6.3.8071\n\n";

// Accepts one connection, reads the request head (and the body its
// Content-Length announces), sends `answer` and closes.
class ScriptedServer {
public:
    // Binds port 0 on loopback so the kernel picks a free port, which getsockname then reads back.
    // The serving thread starts here, so a client may connect as soon as the constructor returns.
    // Return values of the socket calls are not checked.
    explicit ScriptedServer(std::string answer) : answer_(std::move(answer))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(listener_, (sockaddr *)&address, size);
        listen(listener_, 1);
        getsockname(listener_, (sockaddr *)&address, &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // If request() never joined, shutting the listener down wakes the thread's poll or accept so
    // that the join returns.
    ~ScriptedServer()
    {
        if (thread_.joinable()) {
            shutdown(listener_, SHUT_RDWR);
            thread_.join();
        }
        close(listener_);
    }
    int port() const { return port_; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The request as received; waits for the exchange to end.
    const std::string &request()
    {
        if (thread_.joinable())
            thread_.join();
        return request_;
    }

private:
    // Runs on its own thread. wanted starts as npos, so reading goes on until the head's "\n\n" is
    // found. It is then set to the head length plus the Content-Length, but only if that header
    // appears inside the head. For example, a blank line at index 100 and Content-Length: 18 give
    // wanted = 100 + 2 + 18 = 120. A 10-second silence or a closed connection also ends reading.
    void serve()
    {
        pollfd waiting = {listener_, POLLIN, 0};
        if (poll(&waiting, 1, 60000) <= 0) // a hang guard: the test's client connects at once
            return;
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        char buffer[4096];
        size_t wanted = std::string::npos;
        while (request_.size() < wanted) {
            pollfd entry = {fd, POLLIN, 0};
            ssize_t n = poll(&entry, 1, 10000) > 0 ? recv(fd, buffer, sizeof buffer, 0) : 0;
            if (n <= 0)
                break;
            request_.append(buffer, (size_t)n);
            size_t end = request_.find("\n\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                size_t length = request_.find("Content-Length: ");
                // std::stoul reads the digits after the header name and stops at the newline.
                wanted = end + 2 + (length < end ? std::stoul(request_.substr(length + 16)) : 0);
            }
        }
        // The answer is sent even when the request came in short. MSG_NOSIGNAL keeps a client that
        // has already gone from raising SIGPIPE in the test process.
        send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        close(fd);
    }

    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Written only by the serving thread; request() reads it after joining.
    std::string request_;
};

// Puts the http_request sub-mode in front of the options and returns only the output text.
std::string fetch(const std::vector<std::string> &options)
{
    std::vector<std::string> args = {"http_request"};
    args.insert(args.end(), options.begin(), options.end());
    return run_program(args).output;
}

// Content-Length 5 matches the five bytes of "hello", which is all the client prints.
const std::string plain_answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";

TEST(HttpRequest, SendsTheRequestLinesAndRelaysTheBody)
{
    struct Case {
        std::string method_option, path, expected_line;
    } cases[] = {
        {"", "", "GET / HTTP/1.1\n"},
        {"", "/shop/ORDERS?id=7&x=a%20b", "GET /shop/ORDERS?id=7&x=a%20b HTTP/1.1\n"},
        {"HEAD", "/h", "HEAD /h HTTP/1.1\n"},
        {"get", "/g", "GET /g HTTP/1.1\n"},
        {"put", "/p", "GET /p HTTP/1.1\n"},
    };
    // An empty path is sent as "/", and a query is kept as is. Method names match in any case, and
    // "put" falls back to GET. The spaces around the URL are trimmed, and the Host line carries no
    // port.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected_line);
        ScriptedServer server(plain_answer);
        std::vector<std::string> options = {"-u", "  " + server.url(c.path) + " "};
        if (!c.method_option.empty())
            options.insert(options.end(), {"-m", c.method_option});
        EXPECT_EQ(fetch(options), "hello");
        EXPECT_EQ(server.request(), c.expected_line + "Host: 127.0.0.1\nConnection: close\n" + agent);
    }
}

TEST(HttpRequest, PostsTheFileWithItsLength)
{
    Installation dir;
    // 18 + 10×27 + 90×28 + 200×29 = 8608 bytes, more than one 4096-byte read. The server collects
    // it all only because Content-Length is sent, ahead of the User-Agent line.
    std::string body = "name=a%20b&list=1\n";
    for (int i = 0; i < 300; i++)
        body += "line" + std::to_string(i) + "=" + std::string(20, 'v') + "&";
    std::string file = dir.write("post.txt", body);
    ScriptedServer server(plain_answer);
    EXPECT_EQ(fetch({"-m", "POST", "-p", file, "-u", server.url("/form")}), "hello");
    EXPECT_EQ(server.request(), "POST /form HTTP/1.1\nHost: 127.0.0.1\nConnection: close\nContent-Length: " +
                                    std::to_string(body.size()) + "\n" + agent + body);
}

TEST(HttpRequest, HeadIsCopiedWithTheOptionH)
{
    ScriptedServer server(plain_answer);
    // With -h the server's head is printed verbatim, "\r\n" endings included, before the body.
    EXPECT_EQ(fetch({"-h", "-u", server.url("/")}), plain_answer);
}

TEST(HttpRequest, ChunkedBodies)
{
    // "Chunked" is accepted in mixed case. In the good answer the ";ext=1" extension and the
    // trailer after the last chunk are ignored.
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n";
    ScriptedServer good(head + "5\r\nabcde\r\n3;ext=1\r\nfgh\r\n0\r\nTrailer: x\r\n\r\n");
    EXPECT_EQ(fetch({"-u", good.url("/c")}), "abcdefgh");

    ScriptedServer bad(head + "5\r\nabcdeXY\r\n0\r\n\r\n");
    // The two bytes found where CRLF should be, 'X' and 'Y', are reported as their decimal codes
    // 88 and 89.
    EXPECT_EQ(fetch({"-u", bad.url("/c")}),
              "abcdeERROR: Protocol Error, expecting chunk terminator but received 88,89\n");

    ScriptedServer cut(head + "8\r\nabc");
    // The chunk announces 8 bytes but only 3 arrive: they are printed, then the error follows.
    EXPECT_EQ(fetch({"-u", cut.url("/c")}), "abcERROR: Connection closed in the middle of a chunk.\n");
}

// A size that does not fit, or is no number at all, must not pass for the
// last chunk: the body would end early with nothing said.
TEST(HttpRequest, BadChunkSizesAreProtocolErrors)
{
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string invalid = "abcERROR: Protocol Error, invalid chunk size: '";
    struct Case {
        std::string body, output;
    } cases[] = {
        {"3\r\nabc\r\n100000000\r\nmore\r\n0\r\n\r\n", invalid + "100000000'\n"},
        {"3\r\nabc\r\n80000000\r\nmore\r\n0\r\n\r\n", invalid + "80000000'\n"},
        {"3\r\nabc\r\n10000000000000004\r\nmore\r\n0\r\n\r\n", invalid + "10000000000000004'\n"},
        {"3\r\nabc\r\nzz\r\n0\r\n\r\n", invalid + "zz'\n"},
        {"3\r\nabc\r\n\r\n0\r\n\r\n", invalid + "'\n"},
        {"3\r\nabc\r\n-4\r\nmore\r\n0\r\n\r\n", invalid + "-4'\n"},
        {"3\r\nabc\r\n4x\r\nmore\r\n0\r\n\r\n", invalid + "4x'\n"},
        // The largest size taken waits for its data.
        {"3\r\nabc\r\n7fffffff\r\nde", "abcdeERROR: Connection closed in the middle of a chunk.\n"},
        {"3 ;name=value\r\nabc\r\n0000000000000004\r\ndefg\r\n0\r\n\r\n", "abcdefg"},
        {"3\r\nabc\r\n", "abcERROR: Connection closed before the last chunk.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        ScriptedServer server(head + c.body);
        RunResult result = run_program({"http_request", "-u", server.url("/c")});
        EXPECT_EQ(result.output, c.output);
        // The exit status is 1 exactly when an error was printed.
        EXPECT_EQ(result.exit_status, c.output.find("ERROR: ") == std::string::npos ? 0 : 1);
    }
}

// Scripts see a failed run by its exit status; the server's own status
// (a 404 page) is an answer like any other.
TEST(HttpRequest, ExitStatusIsOneAfterAnError)
{
    ScriptedServer found(plain_answer);
    // A 404 answer is relayed with status 0; only failures of the client itself give 1.
    EXPECT_EQ(run_program({"http_request", "-u", found.url("/")}).exit_status, 0);
    ScriptedServer missing("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone");
    EXPECT_EQ(run_program({"http_request", "-u", missing.url("/")}).exit_status, 0);
    EXPECT_EQ(run_program({"http_request", "-v"}).exit_status, 0);
    // A method without -u is a usage error.
    EXPECT_EQ(run_program({"http_request", "-m", "get"}).exit_status, 1);
    ClosedPort closed;
    EXPECT_EQ(
        run_program({"http_request", "-u", "http://127.0.0.1:" + std::to_string(closed.port()) + "/"}).exit_status, 1);
}

// A server that takes the connection and never answers must not hold the
// client for ever: the run ends with an error once the wait is over.
TEST(HttpRequest, SilentServerEndsTheRunWithAnError)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, (sockaddr *)&address, size), 0);
    // The client can connect and send, but no answer ever comes. -t 1 sets the wait to one second.
    ASSERT_EQ(listen(listener, 1), 0); // the kernel completes the handshake; nobody reads
    getsockname(listener, (sockaddr *)&address, &size);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    RunResult result = run_program({"http_request", "-t", "1", "-u", url});
    // The listener is closed only after the run, so the connection stays open for the whole wait.
    close(listener);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.output.find("ERROR: The server sent nothing for 1 seconds."), std::string::npos) << result.output;
}

TEST(HttpRequest, OutputFileAndProgressLine)
{
    Installation dir;
    std::string body(2048, 'q');
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n\r\n" + body;
    ScriptedServer with_file(answer);
    // With -s and -o the body goes to the file, and the output is a progress line redrawn with
    // "\r". The final line shows 2048 bytes as "2k of 2k".
    std::string output = fetch({"-s", "-o", dir.path("got.bin"), "-u", with_file.url("/f")});
    EXPECT_EQ(dir.read("got.bin"), body);
    EXPECT_TRUE(output.starts_with("\rRead ")) << output;
    EXPECT_TRUE(output.ends_with("\rRead 2k of 2k - 100.00% complete.")) << output;

    // Without Content-Length the body is read until the connection closes, and the progress line
    // gives a plain byte count.
    ScriptedServer unknown_size("HTTP/1.1 200 OK\r\n\r\nabc");
    output = fetch({"-s", "-o", dir.path("small"), "-u", unknown_size.url("/f")});
    EXPECT_TRUE(output.ends_with("\rFile Size Unknown. Read 3 bytes.")) << output;

    ScriptedServer no_file(answer);
    // -s without -o prints only the body, with no progress line.
    EXPECT_EQ(fetch({"-s", "-u", no_file.url("/f")}), body);
}

TEST(HttpRequest, ErrorMessages)
{
    Installation dir;
    ClosedPort closed;
    const int closed_port = closed.port();
    struct Case {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"-m", "head"}, "URL (-u) is a required parameter."},
        {{"-m", "post", "-u", "http://127.0.0.1/"},
         "You must specify a post data input file when selecting the POST method."},
        {{"-m", "post", "-p", dir.path("none"), "-u", "http://127.0.0.1/"},
         "stat failed, cannot open post data input file."},
        {{"-u", "http://host.invalid/x"}, "Cannot determine hostname: \"host.invalid\""},
        {{"-u", "http://127.0.0.1:" + std::to_string(closed_port) + "/"},
         "Cannot connect to remote host (incorrect port?)."},
        {{"-u", "https://127.0.0.1/"}, "Only http:// URLs can be fetched: 'https://127.0.0.1/'"},
        {{"-u", "ftp://127.0.0.1/"}, "Only http:// URLs can be fetched: 'ftp://127.0.0.1/'"},
        {{"-u", "127.0.0.1/x"}, "Only http:// URLs can be fetched: '127.0.0.1/x'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(fetch(c.options), "ERROR: " + c.message + "\n");
    }

    ScriptedServer server(plain_answer);
    std::string missing = dir.path("no/such/dir");
    // An output path in a missing directory is reported with an extra blank line after it.
    EXPECT_EQ(fetch({"-o", missing, "-u", server.url("/")}), "ERROR: Cannot open output file: '" + missing + "'\n\n");
    ScriptedServer upper(plain_answer);
    EXPECT_EQ(fetch({"-u", "HTTP://127.0.0.1:" + std::to_string(upper.port()) + "/"}), "hello");
    ScriptedServer short_head("HTTP/1.1 200 OK\r\nContent-");
    // The answer ends before the blank line that closes the head.
    EXPECT_EQ(fetch({"-u", short_head.url("/")}), "ERROR: Connection closed before the end of the response head.\n");
}

TEST(HttpRequest, UsageText)
{
    // "-?" gives the same text as "-v", the first option listed.
    std::string output = fetch({"-?"});
    EXPECT_TRUE(output.starts_with("Corvex Dashboard VozOzadur by Orvane v1.6.3.8071\nHTTP Client mode\n")) << output;
    EXPECT_TRUE(output.ends_with("\n\n\n-v/-?\t\t\tDisplay Version and Usage Information\n"
                                 "-u <url>\t\tThe URL that you wish to connect to.\n"
                                 "-m <method>\tThe http request method, one of POST,GET, or HEAD.\n"
                                 "-o <file>\t\tOutput file.  By default, the results are shown in stanard out.\n"
                                 "-p <file>\t\tThe system path to a file containing your url-encoded post data "
                                 "if applicable.\n"
                                 "-h\t\t\t\tIf specified, the http headers from the server will be included in "
                                 "the output.\n"
                                 "-s\t\t\t\tDisplay a status bar.  Requires the -o flag.\n\n"))
        << output;
}

} // namespace

// SPDX-License-Identifier: Apache-2.0
// The request reader: request line, header block, the body left unread
// for the module, and the deadlines of the client stream.
#include "base/clock.h"
#include "connection.h"
#include "fresh_state.h"
#include "http/request.h"

#include <string>

// limits() reads the current settings on every call, so entries that a test applies before reading
// take effect.
class Reader : public FreshState {
protected:
    HeaderLimits limits() const { return {settings.max_header_lines, settings.max_header_bytes}; }
};

TEST_F(Reader, HeaderBlockAndTheBodyLeftUnread)
{
    Connection client;
    // The later Accept replaces the earlier one with its blanks trimmed; AUTHORIZATION matches in
    // any case; lines with no colon or no name are skipped and do not refuse the block; only
    // listed names are kept, with the name as sent.
    client.send("POST /h/r HTTP/1.1\r\n"
                "accept: text/html\r\n"
                "Accept:   application/json  \r\n"
                "Content-Length: 12\r\n"
                "AUTHORIZATION: Basic Og==\r\n"
                "x-two: captured as sent\r\n"
                "X-Three: not listed\r\n"
                "no colon here\r\n"
                ": no name\r\n"
                "User-Agent:\r\n"
                "\r\n"
                "BODY\r\nmore");
    Request request;
    ASSERT_TRUE(read_request_line(client.stream, request).ok());
    // The last argument lists the extra header names to keep, separated by commas.
    EXPECT_TRUE(read_request_headers(client.stream, request, limits(), "X-One,X-Two").ok());
    EXPECT_EQ(request.accept, "application/json");
    EXPECT_EQ(request.content_length, 12);
    EXPECT_EQ(request.authorization, "Basic Og==");
    EXPECT_EQ(request.user_agent, "");
    // Cookie stays unset when no Cookie line came, which is not the same as an empty value.
    EXPECT_FALSE(request.cookie.has_value());
    ASSERT_EQ(request.extra_headers.size(), 1u);
    EXPECT_EQ(request.extra_headers[0].name, "x-two");
    EXPECT_EQ(request.extra_headers[0].value, "captured as sent");
    EXPECT_EQ(client.rest(), "BODY\r\nmore");
}

TEST_F(Reader, HeadersEndWithTheInput)
{
    Request request;
    {
        Connection client;
        // A request line without a protocol still reads, with the protocol left empty.
        client.send("GET /h\n");
        ASSERT_TRUE(read_request_line(client.stream, request).ok());
        EXPECT_EQ(request.protocol, "");
        EXPECT_EQ(request.path, "/h");
    }
    Connection client;
    client.send("Content-Length: 3\nCookie: c=1");
    // The block has no blank line and its last line has no line end; the end of the input closes
    // both, and the block is still read.
    EXPECT_TRUE(read_request_headers(client.stream, request, limits(), "").ok());
    EXPECT_EQ(request.content_length, 3);
    EXPECT_EQ(request.cookie, "c=1");
}

// The body's end must be clear, or a proxy before this server and the
// server itself could disagree on where the next request starts.
TEST_F(Reader, BodyFramingIsStrict)
{
    // status 0 means the headers were read, and only then are content_length and chunked compared.
    struct Case {
        const char *headers;
        int status; // 0: read
        int content_length;
        bool chunked;
    } cases[] = {
        {"Content-Length: 3\r\n", 0, 3, false},
        {"Content-Length: 3\r\nContent-Length: 3\r\n", 0, 3, false},
        {"Content-Length: 99999999999999999999\r\n", 0, 2147483647, false},
        {"Transfer-Encoding: chunked\r\n", 0, 0, true},
        {"Transfer-Encoding: Chunked\r\n", 0, 0, true},
        {"Content-Length: 3abc\r\n", 400, 0, false},
        {"Content-Length: +3\r\n", 400, 0, false},
        {"Content-Length: -1\r\n", 400, 0, false},
        {"Content-Length: 3, 40\r\n", 400, 0, false},
        {"Content-Length:\r\n", 400, 0, false},
        {"Content-Length: 3\r\nContent-Length: 40\r\n", 400, 0, false},
        {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", 400, 0, false},
        {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", 400, 0, false},
        {"Transfer-Encoding: gzip, chunked\r\n", 501, 0, false},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 501, 0, false},
        {"Transfer-Encoding: identity\r\n", 501, 0, false},
        {"X-One: a\r\n folded: b\r\n", 400, 0, false},
        {"X-One: a\r\n\tfolded\r\n", 400, 0, false},
        {"Content-Length : 3\r\n", 400, 0, false},
        {"Host\t: example\r\n", 400, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        Connection client;
        // "abc" after the blank line is the body and is never read here.
        client.send(std::string("POST /h HTTP/1.1\r\n") + c.headers + "\r\nabc");
        Request request;
        ASSERT_TRUE(read_request_line(client.stream, request).ok());
        Outcome read = read_request_headers(client.stream, request, limits(), "X-One");
        EXPECT_EQ(read.status, c.status) << read.message;
        if (c.status == 0) {
            EXPECT_EQ(request.content_length, c.content_length);
            EXPECT_EQ(request.chunked, c.chunked);
        }
    }
}

TEST_F(Reader, RepeatedExtraHeadersJoinInOneRecord)
{
    Connection client;
    // Repeats of a listed name are joined with ", " in arrival order under the first spelling of
    // the name, and records follow the order of first appearance.
    client.send("GET /h/r HTTP/1.1\r\nX-Two: a\r\nX-One: 1\r\nx-two: b\r\nX-TWO: c, d\r\n\r\n");
    Request request;
    ASSERT_TRUE(read_request_line(client.stream, request).ok());
    EXPECT_TRUE(read_request_headers(client.stream, request, limits(), "X-One,X-Two").ok());
    ASSERT_EQ(request.extra_headers.size(), 2u);
    EXPECT_EQ(request.extra_headers[0].name, "X-Two");
    EXPECT_EQ(request.extra_headers[0].value, "a, b, c, d");
    EXPECT_EQ(request.extra_headers[1].value, "1");
}

// The request line's parts, and its refusals with their status and the
// message that is logged.
TEST_F(Reader, RequestLinePartsAndRefusals)
{
    // Expected parts are compared even for refused lines, which shows how far each refusal got
    // before stopping.
    struct Case {
        std::string line;
        int status;
        const char *message;
        const char *method, *path, *query, *protocol;
    } cases[] = {
        {"GET /h/a%2Fb?x=1?y=2 HTTP/1.1\r\n", 0, "", "GET", "/h/a%2Fb", "x=1", "HTTP/1.1"},
        {"HEAD /x HTTP/1.0\n", 0, "", "HEAD", "/x", "", "HTTP/1.0"},
        {std::string("GET /x\0 HTTP/1.1\r\n", 18), 0, "", "GET", "/x", "", ""}, // the line ends at a NUL byte
        {"GET /x HTTP/2.0\r\n", 505, "Unsupported HTTP version in the request line", "GET", "/x", "", "HTTP/2.0"},
        {"GET /x HTTP/1.1\rX\r\n", 400, "Malformed protocol in the request line", "GET", "/x", "", "HTTP/1.1\rX"},
        {"BREW /x HTTP/1.1\r\n", 500, "Unsupported Request Method: BREW", "BREW", "", "", "HTTP/1.1"},
        {" /x HTTP/1.1\r\n", 500, "", "", "", "", "HTTP/1.1"},
        {"GET ?q HTTP/1.1\r\n", 400, "Invalid request URI (Null PATH_INFO)", "GET", "", "q", "HTTP/1.1"},
        {"", 500, "", "", "", "", ""},
        {"GET /" + std::string(2040, 'x') + "\r\n", 0, "", "GET", nullptr, "", ""}, // 2047 bytes
        {"GET /" + std::string(2041, 'x') + "\r\n", 414, "Request line longer than 2047 bytes refused", "GET", "", "",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        // The log is only searched past its length before the case, so each check sees only this
        // case's lines.
        size_t logged = log().size();
        Connection client;
        client.send(c.line);
        Request request;
        Outcome outcome = read_request_line(client.stream, request);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path ? c.path : "/" + std::string(2040, 'x'));
        EXPECT_EQ(request.query_string, c.query);
        EXPECT_EQ(request.protocol, c.protocol);
        // A refusal with a message logs it as " - message" on a line of its own; a case without a
        // message must log nothing.
        if (c.message[0] != '\0') {
            EXPECT_NE(log().find(std::string(" - ") + c.message + "\n", logged), std::string::npos) << log();
        } else {
            EXPECT_EQ(log().size(), logged);
        }
    }
}

// A header block past a limit is refused with 431, and the limits come
// from [behavior], held within their bounds.
TEST_F(Reader, HeaderBlockLimits)
{
    auto lines = [](int count, const std::string &line) {
        std::string text;
        for (int i = 0; i < count; i++)
            text += line;
        return text;
    };
    const std::string part = "X-Two: " + std::string(600, 'v') + "\r\n";
    // result 1 means accepted, 0 means refused with status 431.
    struct Case {
        const char *settings;
        std::string block;
        int result;
    } cases[] = {
        {"", lines(100, "A: b\r\n"), 1},
        {"", lines(101, "A: b\r\n"), 0},
        {"MaxHeaderLines = 3\n", lines(3, "A: b\r\n"), 1},
        {"MaxHeaderLines = 3\n", lines(4, "A: b\r\n"), 0},
        {"MaxHeaderLines = 0\n", lines(1, "A: b\r\n"), 1},          // held at 1
        {"MaxHeaderLines = 99999999\n", lines(10001, "A:\r\n"), 0}, // held at 10000
        {"MaxHeaderLines = many\n", lines(101, "A: b\r\n"), 0},     // not a number: default
        {"MaxHeaderBytes = 1024\n", lines(170, "Abc: 1\r\n"), 0},   // 1360 bytes
        {"MaxHeaderBytes = 2000\nMaxHeaderLines = 500\n", lines(250, "Abc: 1\r\n"), 1},
        {"MaxHeaderLines = 500\n", lines(300, std::string(250, 'x') + "\r\n"), 0}, // past 64 KiB
        {"", part + part, 0},                                                      // joined, 1202 bytes
        {"", part + "X-Two: " + std::string(421, 'v') + "\r\n", 1},                // joined, 1023 bytes
        {"", "X-Long: " + std::string(1014, 'v') + "\r\n", 0},                     // a line of 1024 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.settings) + std::to_string(c.block.size()));
        // Each case starts with reset() and then applies only its own entries.
        reset();
        // Each entry ends with '\n' and is split at " = " into name and value, applied under the
        // section "behavior".
        for (std::string entries = c.settings; !entries.empty();) {
            size_t end = entries.find('\n');
            std::string entry = entries.substr(0, end);
            entries.erase(0, end + 1);
            size_t equals = entry.find(" = ");
            settings.apply_entry(entry.substr(0, equals), entry.substr(equals + 3), "behavior");
        }
        Connection client;
        client.send("GET /h/r HTTP/1.1\r\n" + c.block + "\r\nBODY");
        Request request;
        ASSERT_TRUE(read_request_line(client.stream, request).ok());
        Outcome outcome = read_request_headers(client.stream, request, limits(), "X-Two");
        EXPECT_EQ(outcome.ok(), c.result == 1);
        EXPECT_EQ(outcome.status, c.result ? 0 : 431);
        if (!c.result) {
            EXPECT_NE(log().find(" - Request header block refused: "), std::string::npos);
        }
    }
}

// For an answer that fails before the request was read: the method and
// the Accept header, and nothing refused.
TEST_F(Reader, UncheckedReadTakesTheMethodAndHeaders)
{
    Connection client;
    client.send("HEAD /x HTTP/1.1\r\nAccept: text/json\r\n\r\n");
    Request request;
    // This read refuses nothing and does not take the path, yet sets started, the method and
    // Accept, so an error answer can still suit the client.
    read_request_unchecked(client.stream, request, limits());
    EXPECT_TRUE(request.started);
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_EQ(request.accept, "text/json");
    EXPECT_EQ(request.path, "");
    client.stream.write("HTTP/1.1 200 OK\r\n\r\nbody");
    // The stream knows the method is HEAD and drops what follows the head of the answer.
    EXPECT_EQ(client.answer(), "HTTP/1.1 200 OK\r\n\r\n"); // HEAD: no body
}

// A client that goes quiet ends its request at the deadline: the late
// handler gets the log line and ends the process.
TEST_F(Reader, DeadlineEndsTheRequest)
{
    // EXPECT_EXIT runs the block in a child process; the head has no blank line, so reading the
    // headers waits until the 1-second deadline passes.
    EXPECT_EXIT(
        {
            Connection client;
            if (!write_all(client.stream_peer(), "GET /h/r HTTP/1.1\r\nHost: x\r\n"))
                exit(2);
            client.stream.on_late([&client](const std::string &message) {
                // The late handler logs the message, and finish() ends the child with code 0;
                // exit(3) is reached only if the header read returned.
                log_message(message);
                client.stream.finish();
            });
            client.stream.set_deadline("request head", monotonic_ms(), 1);
            Request request;
            read_request_line(client.stream, request);
            read_request_headers(client.stream, request, limits(), ""); // never returns
            exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    // The child's log line must be visible to the parent once the child has exited.
    EXPECT_NE(log().find(" - The request head did not arrive within 1 seconds; the request ends here.\n"),
              std::string::npos)
        << log();
}

// Without a late handler a read past the deadline ends as at the end of
// the input, and so does every read after it.
TEST_F(Reader, LateReadWithoutAHandlerEndsTheInput)
{
    Connection client;
    ASSERT_TRUE(write_all(client.stream_peer(), "GET /x HTTP/1.1\r\n"));
    // Starting 2000 ms in the past with a 1-second length, the deadline has already passed before
    // the first read.
    client.stream.set_deadline("request head", monotonic_ms() - 2000, 1);
    std::string line;
    // A read past the deadline with no handler returns nothing, as at the end of the input, and
    // every later read and readiness check does the same.
    EXPECT_EQ(client.stream.read_line(line, 100), 0u);
    EXPECT_FALSE(client.stream.input_ready(0));
    char byte;
    EXPECT_EQ(client.stream.read(&byte, 1), 0);
}

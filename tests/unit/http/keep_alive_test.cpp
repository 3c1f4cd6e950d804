// SPDX-License-Identifier: Apache-2.0
// Persistent connections at the HTTP layer: which requests ask to keep
// the connection, how an answer on a kept connection is framed, and the
// state the stream keeps and drops between answers.
#include "base/start_environment.h"
#include "config/settings.h"
#include "connection.h"
#include "fresh_state.h"
#include "http/request.h"
#include "http/response.h"

#include <string>

using KeepAlive = FreshState;

TEST_F(KeepAlive, WhichRequestsAskToKeepTheConnection)
{
    struct Case {
        const char *protocol;
        const char *connection; // nullptr: no header
        bool keeps;
    } cases[] = {
        {"HTTP/1.1", nullptr, true},
        {"HTTP/1.1", "close", false},
        {"HTTP/1.1", "Upgrade, CLOSE", false},
        {"HTTP/1.1", "keep-alive", true},
        {"HTTP/1.0", nullptr, false},
        {"HTTP/1.0", "Keep-Alive", true},
        {"HTTP/1.0", "foo , keep-alive", true},
        {"HTTP/1.0", "keep-alive, close", false},
        {"HTTP/1.0", "keep-alived", false},
        {"", nullptr, false}, // the oldest form of request
        {"HTTP/2.0", nullptr, false},
    };
    for (const Case &c : cases) {
        Request request;
        request.protocol = c.protocol;
        if (c.connection)
            request.connection = c.connection;
        EXPECT_EQ(request.asks_to_keep_connection(), c.keeps)
            << c.protocol << " " << (c.connection ? c.connection : "");
    }
}

// Repeated Connection lines continue one list: a "close" on any of them counts.
TEST_F(KeepAlive, RepeatedConnectionLinesAreOneList)
{
    Connection client;
    client.send("GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n");
    Request request;
    ASSERT_TRUE(read_request_line(client.stream, request).ok());
    ASSERT_TRUE(read_request_headers(client.stream, request, {100, 65536}, "").ok());
    EXPECT_EQ(request.connection.value_or(""), "keep-alive, close");
    EXPECT_FALSE(request.asks_to_keep_connection());
}

namespace {

struct Answer {
    const char *protocol;
    int status;
    bool head;
    const char *block; // what the module writes after the Response's own open block
    const char *body;
    const char *expected_end; // the answer after the status line and the Response's lines
    bool keeps;
};

} // namespace

// An answer that may keep the connection: its header block says so once,
// at its end, with the framing that lets the client find the body's end.
TEST_F(KeepAlive, FramedAnswers)
{
    const Answer cases[] = {
        {"HTTP/1.1", 200, false, "Content-type: text/plain\r\n\r\n", "hello",
         "Content-type: text/plain\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello", true},
        {"HTTP/1.1", 200, false, "Content-type: text/plain\r\n\r\n", "",
         "Content-type: text/plain\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n", true},
        {"HTTP/1.0", 200, false, "Content-type: text/plain\r\n\r\n", "hello",
         "Content-type: text/plain\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello", true},
        {"HTTP/1.1", 200, false, "Content-Length: 5\nConnection: close\n\n", "hello",
         "Content-Length: 5\nConnection: keep-alive\r\n\r\nhello", true},
        {"HTTP/1.0", 200, false, "Content-Length: 5\r\n\r\n", "hello",
         "Content-Length: 5\r\nConnection: keep-alive\r\n\r\nhello", true},
        {"HTTP/1.1", 200, false, "Content-Length: 5\r\n\r\n", "hello, world",
         "Content-Length: 5\r\nConnection: keep-alive\r\n\r\nhello", false},
        {"HTTP/1.1", 200, false, "Content-Length: 5\r\n\r\n", "hel",
         "Content-Length: 5\r\nConnection: keep-alive\r\n\r\nhel", false},
        {"HTTP/1.1", 200, false, "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", "hello",
         "Content-Length: 5\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello", false},
        {"HTTP/1.1", 304, false, "\r\n", "dropped", "Connection: keep-alive\r\n\r\n", true},
        {"HTTP/1.1", 200, true, "Content-type: text/plain\r\n\r\n", "dropped",
         "Content-type: text/plain\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const Answer &c : cases) {
        Connection client;
        client.stream.set_head_only(c.head);
        Response response(client.stream);
        response.keep_alive = true;
        response.status = c.status;
        response.answer_protocol(c.protocol);
        response.write_status_line();
        response.write_headers(Response::Ending::open);
        client.stream.write(c.block);
        client.stream.write(c.body);
        EXPECT_EQ(client.stream.end_answer(), c.keeps) << c.block << c.body;
        std::string start = std::string(c.protocol) + " " + std::to_string(c.status) + " " + reason_phrase(c.status) +
                            "\r\nStatus: " + std::to_string(c.status) + "\r\nServer: CXAppServer\r\n";
        EXPECT_EQ(client.answer(), start + c.expected_end);
    }
}

// A server error, a refused request, or a request body left unread beyond
// what is drained, closes the connection: the answer says so where it
// always did.
TEST_F(KeepAlive, AnswersThatCloseSaySoInPlace)
{
    for (int status : {400, 408, 413, 414, 431, 500, 501, 503, 505}) {
        Connection client;
        Response response(client.stream);
        response.keep_alive = true;
        response.status = status;
        response.write_status_line();
        response.write_headers(Response::Ending::with_content_type);
        EXPECT_FALSE(client.stream.end_answer());
        EXPECT_NE(client.answer().find("Connection: close\r\n"), std::string::npos);
    }
    Connection client;
    client.stream.begin_body(max_drained_body_bytes + 1, false);
    Response response(client.stream);
    response.keep_alive = true;
    response.write_status_line();
    response.write_headers(Response::Ending::with_content_type);
    EXPECT_FALSE(client.stream.end_answer());
    EXPECT_NE(client.answer().find("Connection: close\r\n"), std::string::npos);
}

// A body longer than is held, or one sent on before its end (a module
// about to wait for a slow program), goes out in chunks to an HTTP/1.1
// client and ends with the close for an HTTP/1.0 one; the byte count the
// access log gets is the body's, not the framing's.
TEST_F(KeepAlive, LongOrEarlyBodiesGoInChunksOrEndWithTheClose)
{
    const std::string large(max_held_answer_bytes, 'x');
    {
        Connection client;
        client.stream.count_body_bytes();
        client.stream.frame_answer(true, false);
        client.stream.write("HTTP/1.1 200 OK\r\n\r\na");
        client.stream.write(large);
        client.stream.write("b");
        EXPECT_EQ(client.stream.body_bytes(), (long long)large.size() + 2);
        EXPECT_TRUE(client.stream.end_answer());
        EXPECT_EQ(client.answer(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
                                   "10001\r\na" +
                                       large + "\r\n1\r\nb\r\n0\r\n\r\n");
    }
    for (bool chunks : {true, false}) {
        Connection client;
        client.stream.frame_answer(chunks, false);
        client.stream.write("HTTP/1.1 200 OK\r\n\r\nfirst");
        client.stream.send_held();
        client.stream.write("second");
        EXPECT_EQ(client.stream.end_answer(), chunks);
        EXPECT_EQ(client.answer(),
                  chunks ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
                           "5\r\nfirst\r\n6\r\nsecond\r\n0\r\n\r\n"
                         : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirstsecond");
    }
}

// The second answer on the stream starts afresh: not HEAD, not framed
// unless asked, its own byte count.
TEST_F(KeepAlive, NextAnswerStartsAfresh)
{
    Connection client;
    client.stream.count_body_bytes();
    client.stream.set_head_only(true);
    client.stream.frame_answer(true, false);
    client.stream.write("HTTP/1.1 200 OK\r\n\r\nbody");
    EXPECT_TRUE(client.stream.end_answer());
    client.stream.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nsecond");
    EXPECT_EQ(client.stream.body_bytes(), 6);
    EXPECT_FALSE(client.stream.end_answer());
    EXPECT_EQ(client.answer(), "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n"
                               "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nsecond");
}

// A pipelined request read with the one before waits in the stream; the
// body of the first is counted off as it is read, never taken for the next.
TEST_F(KeepAlive, PipelinedInputWaitsForTheNextRequest)
{
    Connection client;
    client.send("GET /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nbodyGET /b HTTP/1.1\r\n\r\n");
    Request first;
    ASSERT_TRUE(read_request_line(client.stream, first).ok());
    ASSERT_TRUE(read_request_headers(client.stream, first, {100, 65536}, "").ok());
    client.stream.begin_body(first.content_length, first.chunked);
    char body[3];
    EXPECT_EQ(client.stream.read(body, sizeof body), 3);
    EXPECT_EQ(client.stream.unread_body(), 1);
    EXPECT_EQ(client.stream.read(body, 1), 1);
    EXPECT_EQ(client.stream.unread_body(), 0);
    EXPECT_TRUE(client.stream.await_next_request(0));
    Request second;
    ASSERT_TRUE(read_request_line(client.stream, second).ok());
    EXPECT_EQ(second.uri, "/b");
}

TEST_F(KeepAlive, NoNextRequestAtEndOfInputOrAfterTheWait)
{
    Connection ended;
    ended.send("");
    EXPECT_FALSE(ended.stream.await_next_request(1000));
    Connection silent;
    EXPECT_FALSE(silent.stream.await_next_request(10));
}

TEST_F(KeepAlive, Settings)
{
    struct Case {
        const char *key;
        const char *value;
        bool keep_alive;
        int requests;
        int timeout;
    } cases[] = {
        {"KeepAlive", "on", true, default_keep_alive_requests, default_keep_alive_timeout_seconds},
        {"keepalive", "Yes", true, default_keep_alive_requests, default_keep_alive_timeout_seconds},
        {"KeepAlive", "maybe", false, default_keep_alive_requests, default_keep_alive_timeout_seconds},
        {"KeepAliveRequests", "7", false, 7, default_keep_alive_timeout_seconds},
        {"KeepAliveRequests", "0", false, 1, default_keep_alive_timeout_seconds},
        {"KeepAliveTimeout", "100000", false, default_keep_alive_requests, max_keep_alive_timeout_seconds},
    };
    for (const Case &c : cases) {
        Settings settings;
        EXPECT_TRUE(settings.apply_entry(c.key, c.value, "BEHAVIOR").ok());
        EXPECT_EQ(settings.keep_alive, c.keep_alive) << c.key << "=" << c.value;
        EXPECT_EQ(settings.keep_alive_requests, c.requests) << c.key << "=" << c.value;
        EXPECT_EQ(settings.keep_alive_timeout, c.timeout) << c.key << "=" << c.value;
    }
    Settings off;
    EXPECT_TRUE(off.apply_entry("KeepAlive", "on", "BEHAVIOR").ok());
    EXPECT_TRUE(off.apply_entry("KeepAlive", "off", "BEHAVIOR").ok());
    EXPECT_FALSE(off.keep_alive);
}

// What a request put into the environment for its database programs is
// gone when the next request on the connection begins.
TEST_F(KeepAlive, EachRequestBeginsWithTheStartEnvironment)
{
    setenv("CX_TEST_KEPT", "start", 1);
    unsetenv("CX_TEST_ADDED");
    keep_start_environment();
    setenv("CX_TEST_KEPT", "changed", 1);
    setenv("CX_TEST_ADDED", "request one", 1);
    restore_start_environment();
    EXPECT_STREQ(getenv("CX_TEST_KEPT"), "start");
    EXPECT_EQ(getenv("CX_TEST_ADDED"), nullptr);
    setenv("CX_TEST_KEPT", "changed again", 1); // a later change leaves the copy alone
    restore_start_environment();
    EXPECT_STREQ(getenv("CX_TEST_KEPT"), "start");
    restore_start_environment(); // nothing changed: nothing to do
    EXPECT_STREQ(getenv("CX_TEST_KEPT"), "start");
    unsetenv("CX_TEST_KEPT"); // a removed entry comes back
    setenv("CX_TEST_ADDED", "request three", 1);
    restore_start_environment();
    EXPECT_STREQ(getenv("CX_TEST_KEPT"), "start");
    EXPECT_EQ(getenv("CX_TEST_ADDED"), nullptr);
    unsetenv("CX_TEST_KEPT");
}

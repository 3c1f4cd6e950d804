// The request reader: request line, handler and resource, header block,
// and the body left unread for the module.
#include "configuration/config_lists.h"
#include "frontend/client_input.h"
#include "frontend/request.h"
#include "fresh_state.h"

#include <chrono>
#include <string>
#include <unistd.h>

class Reader : public FreshState {
protected:
    // Makes `input` the client's side of the connection (standard input).
    void feed(const std::string &input)
    {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        ASSERT_EQ(::write(pipe_ends[1], input.data(), input.size()), (ssize_t)input.size());
        close(pipe_ends[1]);
        saved_input = dup(0);
        dup2(pipe_ends[0], 0);
        close(pipe_ends[0]);
    }

    // What is left of the input, read to its end.
    static std::string rest()
    {
        std::string out;
        char buffer[256];
        long n;
        while ((n = read_input(buffer, sizeof buffer)) > 0)
            out.append(buffer, (size_t)n);
        return out;
    }

    // Reads the fed input to its end and gives standard input back.
    void restore_input()
    {
        rest();
        if (saved_input >= 0) {
            dup2(saved_input, 0);
            close(saved_input);
            saved_input = -1;
        }
    }

    void TearDown() override
    {
        restore_input();
        FreshState::TearDown();
    }

    int saved_input = -1;
};

TEST_F(Reader, HandlerAndResourceFromThePath)
{
    struct Case {
        std::string target;
        const char *handler, *resource, *path, *query;
    } cases[] = {
        {"/", "dflt", "G", "/", ""},
        {"/h", "h", "R", "/h", ""},
        {"/h/", "h", "R", "/h/", ""},
        {"/h/r", "h", "r", "/h/r", ""},
        {"/h/r/s/t", "h", "r", "/h/r/s/t", ""},
        {"//r", "dflt", "r", "//r", ""},
        {"r", "dflt", "r", "r", ""},
        {"/h/a%2Fb?x=1?y=2", "h", "a%2Fb", "/h/a%2Fb", "x=1"},
        {"/" + std::string(40, 'h') + "/" + std::string(70, 'r'), nullptr, nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        reset();
        copy_bounded(server_config.default_handler, "dflt", sizeof server_config.default_handler);
        copy_bounded(server_config.default_resource, "G", sizeof server_config.default_resource);
        add_handler("h", "mod_static");
        add_module_setting("h", "DefaultResource", "R");
        feed("GET " + c.target + " HTTP/1.1\r\n");
        ASSERT_EQ(read_request_line(), 1) << c.target;
        EXPECT_STREQ(request_info.handler, c.handler ? c.handler : std::string(31, 'h').c_str()) << c.target;
        EXPECT_STREQ(request_info.resource, c.resource ? c.resource : std::string(63, 'r').c_str()) << c.target;
        EXPECT_STREQ(request_info.path, c.path ? c.path : c.target.c_str());
        EXPECT_STREQ(request_info.query_string, c.query);
        EXPECT_EQ(request_info.query_capacity, 2048);
        EXPECT_STREQ(request_info.protocol, "HTTP/1.1");
        restore_input();
    }
}

TEST_F(Reader, HeaderBlockAndTheBodyLeftUnread)
{
    add_handler("h", "mod_cxconnector");
    add_module_setting("h", "extraHeaders", "X-One, X-Two");
    feed("POST /h/r HTTP/1.1\r\n"
         "accept: text/html\r\n"
         "Accept:   application/json  \r\n"
         "Content-Length: 12abc\r\n"
         "AUTHORIZATION: Basic Og==\r\n"
         "x-two: captured as sent\r\n"
         "X-Three: not listed\r\n"
         "no colon here\r\n"
         ": no name\r\n"
         "User-Agent:\r\n"
         "\r\n"
         "BODY\r\nmore");
    ASSERT_EQ(read_request_line(), 1);
    EXPECT_EQ(read_request_headers(), 1);
    EXPECT_TRUE(request_info.accept.present);
    EXPECT_STREQ(request_info.accept.value, "application/json");
    EXPECT_EQ(request_info.content_length, 12);
    EXPECT_STREQ(request_info.authorization, "Basic Og==");
    EXPECT_TRUE(request_info.user_agent.present);
    EXPECT_STREQ(request_info.user_agent.value, "");
    EXPECT_FALSE(request_info.cookie.present);
    ASSERT_EQ(request_info.extra_headers.size(), 2u); // one record and the empty tail
    EXPECT_STREQ(request_info.extra_headers[0].name, "x-two");
    EXPECT_STREQ(request_info.extra_headers[0].value, "captured as sent");
    EXPECT_STREQ(request_info.extra_headers[1].name, "");
    EXPECT_EQ(rest(), "BODY\r\nmore");
}

TEST_F(Reader, HeadersEndWithTheInput)
{
    feed("GET /h\n");
    ASSERT_EQ(read_request_line(), 1);
    EXPECT_STREQ(request_info.protocol, "");
    restore_input();
    feed("Content-Length: abc\nCookie: c=1");
    EXPECT_EQ(read_request_headers(), 1);
    EXPECT_EQ(request_info.content_length, 0);
    EXPECT_STREQ(request_info.cookie.value, "c=1");
}

// A client that connects and then goes quiet ends its request after the
// input time-out instead of holding the process for ever.
TEST_F(Reader, SilentClientEndsTheRequest)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(::write(pipe_ends[1], "GET /h/r HTTP/1.1\r\nHost: x\r\n", 28), 28);
    saved_input = dup(0);
    dup2(pipe_ends[0], 0);
    close(pipe_ends[0]);
    int saved_timeout = client_input_timeout_ms;
    client_input_timeout_ms = 200;

    EXPECT_EQ(read_request_line(), 1);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read_request_headers(), 1); // the header block never ends
    auto waited = std::chrono::steady_clock::now() - started;

    client_input_timeout_ms = saved_timeout;
    close(pipe_ends[1]);
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_TRUE(request_info.host.present);
    EXPECT_NE(log().find("its request ends here."), std::string::npos) << log();
}

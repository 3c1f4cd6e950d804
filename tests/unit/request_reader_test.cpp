// The request reader: request line, handler and resource, header block,
// and the body left unread for the module.
#include "config/config_lists.h"
#include "http/client_input.h"
#include "base/clock.h"
#include "http/request.h"
#include "http/response.h"
#include "fresh_state.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

// Each test hands the code under test a request through standard input: feed swaps a filled pipe
// in for descriptor 0, and restore_input puts the saved descriptor back. A second feed in the same
// test therefore needs a restore_input before it, as HeadersEndWithTheInput does.
class Reader : public FreshState {
protected:
    // Makes `input` the client's side of the connection (standard input).
    void feed(const std::string &input)
    {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        // The whole input is written before anything reads it, so a pipe smaller than the input
        // would block the write forever. The kernel may round the requested size up, which is why
        // the check is at-least rather than equal.
        if (input.size() > 60000) { // beyond the default pipe capacity
            ASSERT_GE(fcntl(pipe_ends[1], F_SETPIPE_SZ, (int)input.size()), (int)input.size());
        }
        // Closing the write end right after the single write lets readers see end of input after
        // the last byte. rest() relies on that to stop, and HeadersEndWithTheInput relies on it to
        // end the header block.
        ASSERT_EQ(::write(pipe_ends[1], input.data(), input.size()), (ssize_t)input.size());
        close(pipe_ends[1]);
        // The original standard input is kept so restore_input can put it back for the next case
        // and for other tests.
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
        // Stops when read_input reports 0 (end of input) or a negative value.
        while ((n = read_input(buffer, sizeof buffer)) > 0)
            out.append(buffer, (size_t)n);
        return out;
    }

    // Reads the fed input to its end and gives standard input back.
    void restore_input()
    {
        // Consumes whatever the code under test left unread before standard input is swapped back.
        rest();
        // The guard lets restore_input run twice, once in a test and again in TearDown, without
        // touching descriptor 0 the second time.
        if (saved_input >= 0) {
            dup2(saved_input, 0);
            close(saved_input);
            saved_input = -1;
        }
    }

    void TearDown() override
    {
        // The input is restored before the base fixture tears down, the reverse of the order it
        // was set up in.
        restore_input();
        FreshState::TearDown();
    }

    int saved_input = -1;
};

TEST_F(Reader, HandlerAndResourceFromThePath)
{
    // A null handler or resource stands for a truncated expectation: the 40-character handler
    // segment comes back as 31 'h' and the 70-character resource as 63 'r'. A null path means the
    // path equals the whole target.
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
    // "/" falls back to the global defaults dflt and G, while "/h" and "/h/" take the handler's
    // DefaultResource R. An empty first segment ("//r") or no leading slash also gives dflt. The
    // query ends at a second '?', and %2F stays encoded in both path and resource.
    for (const Case &c : cases) {
        // Without reset, handlers and settings from the previous case would still be registered.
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
    // Header names match ignoring case, so the second Accept replaces the first and its value
    // loses the spaces around it. "12abc" yields 12 from its leading digits. Lines without a colon
    // or without a name are skipped without failing the block, and an empty User-Agent still
    // counts as present.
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
    // Only X-Two is captured, since X-Three is not listed in extraHeaders; its name is kept as the
    // client spelled it. The list ends with a record whose name is empty.
    ASSERT_EQ(request_info.extra_headers.size(), 2u); // one record and the empty tail
    EXPECT_STREQ(request_info.extra_headers[0].name, "x-two");
    EXPECT_STREQ(request_info.extra_headers[0].value, "captured as sent");
    EXPECT_STREQ(request_info.extra_headers[1].name, "");
    // The body after the blank line is left for the module, byte for byte.
    EXPECT_EQ(rest(), "BODY\r\nmore");
}

TEST_F(Reader, HeadersEndWithTheInput)
{
    // A request line ended by a bare LF and naming no protocol is accepted, with protocol left
    // empty.
    feed("GET /h\n");
    ASSERT_EQ(read_request_line(), 1);
    EXPECT_STREQ(request_info.protocol, "");
    restore_input();
    // Without a blank line the header block ends at end of input, and a Content-Length with no
    // digits gives 0.
    feed("Content-Length: abc\nCookie: c=1");
    EXPECT_EQ(read_request_headers(), 1);
    EXPECT_EQ(request_info.content_length, 0);
    EXPECT_STREQ(request_info.cookie.value, "c=1");
}

TEST_F(Reader, RepeatedExtraHeadersJoinInOneRecord)
{
    add_handler("h", "mod_cxconnector");
    add_module_setting("h", "extraHeaders", "X-One, X-Two");
    // Repeats of a listed header, in any case, are joined with ", " into the record of their first
    // appearance, which keeps that first spelling. Records follow first-appearance order, X-Two
    // before X-One, and the third record is the empty terminator.
    feed("GET /h/r HTTP/1.1\r\nX-Two: a\r\nX-One: 1\r\nx-two: b\r\nX-TWO: c, d\r\n\r\n");
    ASSERT_EQ(read_request_line(), 1);
    EXPECT_EQ(read_request_headers(), 1);
    ASSERT_EQ(request_info.extra_headers.size(), 3u);
    EXPECT_STREQ(request_info.extra_headers[0].name, "X-Two");
    EXPECT_STREQ(request_info.extra_headers[0].value, "a, b, c, d");
    EXPECT_STREQ(request_info.extra_headers[1].value, "1");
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
    // Each part line is 609 bytes. Two X-Two values joined give 600 + 2 + 600 = 1202 characters
    // and are refused, while 600 + 2 + 421 = 1023 passes. The bound on the joined value thus
    // applies even though the line and byte limits are not reached.
    const std::string part = "X-Two: " + std::string(600, 'v') + "\r\n";
    struct Case {
        const char *settings;
        std::string block;
        int result;
    } cases[] = {
        {"", lines(100, "A: b\r\n"), 1},
        {"", lines(101, "A: b\r\n"), 0},
        {"MaxHeaderLines = 3\n", lines(3, "A: b\r\n"), 1},
        {"MaxHeaderLines = 3\n", lines(4, "A: b\r\n"), 0},
        {"MaxHeaderLines = 0\n", lines(1, "A: b\r\n"), 1},            // held at 1
        {"MaxHeaderLines = 99999999\n", lines(10001, "A:\r\n"), 0},   // held at 10000
        {"MaxHeaderLines = many\n", lines(101, "A: b\r\n"), 0},       // not a number: default
        {"MaxHeaderBytes = 1024\n", lines(170, "Abc: 1\r\n"), 0},      // 1360 bytes
        {"MaxHeaderBytes = 2000\nMaxHeaderLines = 500\n", lines(250, "Abc: 1\r\n"), 1},
        {"MaxHeaderLines = 500\n", lines(300, std::string(250, 'x') + "\r\n"), 0}, // past 64 KiB
        {"", part + part, 0},                                           // joined, 1202 bytes
        {"", part + "X-Two: " + std::string(421, 'v') + "\r\n", 1},     // joined, 1023 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.settings) + std::to_string(c.block.size()));
        reset();
        add_handler("h", "mod_cxconnector");
        add_module_setting("h", "extraHeaders", "X-Two");
        // Every settings entry must end with a newline and hold " = ", because the split relies on
        // finding both.
        for (std::string settings = c.settings; !settings.empty();) {
            size_t end = settings.find('\n');
            std::string entry = settings.substr(0, end);
            settings.erase(0, end + 1);
            size_t equals = entry.find(" = ");
            apply_config_entry(entry.substr(0, equals).c_str(), entry.substr(equals + 3).c_str(), "behavior");
        }
        // The header block is followed by its blank line and a body, so a refusal cannot be caused
        // by a missing terminator.
        feed("GET /h/r HTTP/1.1\r\n" + c.block + "\r\nBODY");
        ASSERT_EQ(read_request_line(), 1);
        EXPECT_EQ(read_request_headers(), c.result);
        // A refused block leaves 431 in the response status, and an accepted one leaves the
        // default 200.
        EXPECT_EQ(response_info.status, c.result ? 200 : 431);
        restore_input();
    }
}

// A client that goes quiet ends its request at the deadline: one log
// line, a 408 answer, and the process exits.
TEST_F(Reader, DeadlineEndsTheRequest)
{
    // In a child process, the 28 bytes are the request line (19) plus one header line (9), and the
    // write end stays open so the reader waits instead of seeing end of input. Standard output
    // goes to a pipe nobody reads. Exit code 0 shows the deadline path exits by itself, 3 would
    // mean the reader returned, and 2 marks a failed setup.
    EXPECT_EXIT(
        {
            int pipe_ends[2];
            if (pipe(pipe_ends) != 0 || ::write(pipe_ends[1], "GET /h/r HTTP/1.1\r\nHost: x\r\n", 28) != 28)
                exit(2);
            dup2(pipe_ends[0], 0);
            int answer[2];
            if (pipe(answer) != 0)
                exit(2);
            dup2(answer[1], 1);
            set_input_deadline("request head", monotonic_ms(), 1);
            read_request_line();
            read_request_headers(); // never returns
            exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    // The parent checks the log after the child has exited.
    EXPECT_NE(log().find(" - The request head did not arrive within 1 seconds; the request ends here.\n"),
              std::string::npos)
        << log();
}

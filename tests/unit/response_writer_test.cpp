// The status line and header block: texts, order, and writing each once.
#include "http/request.h"
#include "http/response.h"
#include "fresh_state.h"

#include <string>
#include <unistd.h>

// Captures what a write action sends to standard output by swapping a pipe in for descriptor 1.
class Writer : public FreshState {
protected:
    // What `write` sends to the client (standard output).
    template <typename Action>
    static std::string captured(Action write)
    {
        int pipe_ends[2];
        EXPECT_EQ(pipe(pipe_ends), 0);
        int saved = dup(1);
        // The pipe is read only after the action finishes, so the whole output must fit in the
        // pipe buffer or the write blocks.
        dup2(pipe_ends[1], 1);
        write();
        // Standard output is restored and the last write end closed before reading, so the read
        // loop sees end of input.
        dup2(saved, 1);
        close(saved);
        close(pipe_ends[1]);
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, (size_t)n);
        close(pipe_ends[0]);
        return out;
    }
};

TEST_F(Writer, EveryHeaderInItsPlace)
{
    ResponseInfo &r = response_info;
    r.status = 401;
    r.content_length = 12;
    copy_bounded(r.content_type, "text/plain", sizeof r.content_type);
    copy_bounded(r.content_disposition, "inline", sizeof r.content_disposition);
    copy_bounded(r.expires, "0", sizeof r.expires);
    copy_bounded(r.pragma, "no-cache", sizeof r.pragma);
    copy_bounded(r.cache_control, "no-store", sizeof r.cache_control);
    copy_bounded(r.www_authenticate, "true", sizeof r.www_authenticate);
    copy_bounded(r.location, "/x", sizeof r.location);
    copy_bounded(r.last_modified, "Mon", sizeof r.last_modified);
    copy_bounded(request_info.protocol, "HTTP/1.0", sizeof request_info.protocol);
    // Both writers are called twice, but the expected text holds one status line and one block:
    // each is written at most once per response.
    EXPECT_EQ(captured([] {
                  write_status_line();
                  // With 1 the block is closed by the blank line. Content-type comes first, a
                  // Status header repeats the code, and a non-empty www_authenticate, here "true",
                  // yields the fixed Basic challenge rather than its own value.
                  write_response_headers(1);
                  write_status_line();
                  write_response_headers(1);
              }),
              "HTTP/1.0 401 Unauthroized\r\n"
              "Content-type: text/plain\r\n"
              "Status: 401\r\n"
              "Connection: close\r\n"
              "Server: CXAppServer\r\n"
              "Content-Disposition: inline\r\n"
              "Expires: 0\r\n"
              "Pragma: no-cache\r\n"
              "Cache-Control: no-store\r\n"
              "Content-Length: 12\r\n"
              "WWW-Authenticate: Basic realm=\"VozOzadur\"\r\n"
              "Location: /x\r\n"
              "Last-Modified: Mon\r\n"
              "\r\n");
}

// With 0 the block stays open for more headers. Only the redirect 307 closes it anyway, and a code
// with no known text, 306, is named Unknown.
TEST_F(Writer, BlockStaysOpenUnlessRedirect)
{
    struct Case {
        int status;
        const char *expected;
    } cases[] = {
        {307, "HTTP/1.1 307 Temporary Redirect\r\nStatus: 307\r\nConnection: close\r\nServer: CXAppServer\r\n\r\n"},
        {306, "HTTP/1.1 306 Unknown\r\nStatus: 306\r\nConnection: close\r\nServer: CXAppServer\r\n"},
        {203, "HTTP/1.1 203 Non-Authorititative Information\r\nStatus: 203\r\nConnection: close\r\nServer: CXAppServer\r\n"},
    };
    for (const Case &c : cases) {
        reset();
        response_info.status = c.status;
        EXPECT_EQ(captured([] {
                      write_status_line();
                      write_response_headers(0);
                  }),
                  c.expected);
    }
}

// The status line names HTTP/1.0 or HTTP/1.1 and nothing the client wrote.
TEST_F(Writer, StatusLineProtocol)
{
    // Only an exact HTTP/1.0 is echoed; an empty, unknown or CR-carrying protocol gives HTTP/1.1,
    // so client bytes never reach the status line.
    struct Case {
        const char *protocol;
        int status;
        const char *expected;
    } cases[] = {
        {"HTTP/1.0", 200, "HTTP/1.0 200 OK\r\n"},
        {"", 200, "HTTP/1.1 200 OK\r\n"},
        {"HTTP/1.1\rX-Injected:", 400, "HTTP/1.1 400 Bad Request\r\n"},
        {"HTTP/2.0", 505, "HTTP/1.1 505 HTTP Version not supported\r\n"},
        {"HTTP/1.1", 431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"HTTP/1.1", 408, "HTTP/1.1 408 Request Time-out\r\n"},
        {"HTTP/1.1", 414, "HTTP/1.1 414 Request-URI Too Large\r\n"},
    };
    for (const Case &c : cases) {
        reset();
        copy_bounded(request_info.protocol, c.protocol, sizeof request_info.protocol);
        response_info.status = c.status;
        EXPECT_EQ(captured([] { write_status_line(); }), c.expected);
    }
}

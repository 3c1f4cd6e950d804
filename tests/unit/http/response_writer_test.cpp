// SPDX-License-Identifier: Apache-2.0
// The status line and header block: texts, order, and writing each once;
// the error documents; the HEAD filter of the client stream.
#include "connection.h"
#include "fresh_state.h"
#include "http/request.h"
#include "http/response.h"

#include <string>

using Writer = FreshState;

// Sets every optional header field, then writes the status line and header block twice. The
// expected answer holds each line only once, so once status_sent() and headers_sent() are true,
// later calls write nothing. The order is fixed: the status line, then Content-type (placed first
// by Ending::with_content_type), then the four fixed lines, then the optional headers in the order
// shown, then the blank line.
TEST_F(Writer, EveryHeaderInItsPlace)
{
    Connection client;
    Response r(client.stream);
    r.status = 401;
    r.content_length = 12;
    r.content_type = "text/plain";
    r.content_disposition = "inline";
    r.expires = "0";
    r.pragma = "no-cache";
    r.cache_control = "no-store";
    // ask_for_credentials is what adds the WWW-Authenticate line with its Basic realm;
    // Content-Length comes from the integer field.
    r.ask_for_credentials = true;
    r.location = "/x";
    r.last_modified = "Mon";
    // The protocol has to be chosen before write_status_line; HTTP/1.0 is taken as it stands.
    r.answer_protocol("HTTP/1.0");
    r.write_status_line();
    r.write_headers(Response::Ending::with_content_type);
    r.write_status_line();
    r.write_headers(Response::Ending::with_content_type);
    EXPECT_TRUE(r.status_sent() && r.headers_sent());
    // Location and Last-Modified come after the credentials line, and the block ends with the
    // blank line that with_content_type adds.
    EXPECT_EQ(client.answer(), "HTTP/1.0 401 Unauthroized\r\n"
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

// Ending::open leaves the header block unfinished, with no blank line, so that more headers can
// follow. For 307 the blank line is written anyway. An unknown code such as 306 gets the text
// "Unknown" and, like 203, leaves the block open.
TEST_F(Writer, BlockStaysOpenUnlessRedirect)
{
    struct Case {
        int status;
        const char *expected;
    } cases[] = {
        {307, "HTTP/1.1 307 Temporary Redirect\r\nStatus: 307\r\nConnection: close\r\nServer: CXAppServer\r\n\r\n"},
        {306, "HTTP/1.1 306 Unknown\r\nStatus: 306\r\nConnection: close\r\nServer: CXAppServer\r\n"},
        {203,
         "HTTP/1.1 203 Non-Authorititative Information\r\nStatus: 203\r\nConnection: close\r\nServer: CXAppServer\r\n"},
    };
    // Each case gets its own Connection, so one answer never mixes with another.
    for (const Case &c : cases) {
        Connection client;
        Response response(client.stream);
        response.status = c.status;
        response.write_status_line();
        response.write_headers(Response::Ending::open);
        EXPECT_EQ(client.answer(), c.expected);
    }
}

// The status line names HTTP/1.0 or HTTP/1.1 and nothing the client wrote.
TEST_F(Writer, StatusLineProtocol)
{
    // answer_protocol keeps only the exact text HTTP/1.0. An empty protocol, one with an embedded
    // CR, and HTTP/2.0 all give HTTP/1.1, so client bytes never reach the status line. Only the
    // start of the answer is compared, because the block is left open.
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
        Connection client;
        Response response(client.stream);
        response.answer_protocol(c.protocol);
        response.status = c.status;
        response.write_status_line();
        response.write_headers(Response::Ending::open);
        EXPECT_TRUE(client.answer().starts_with(c.expected)) << client.answer();
    }
}

// Debug logging must be on before the writes. The default protocol HTTP/1.1 is named even though
// answer_protocol is never called. find is used because other log lines may come before or after
// these two.
TEST_F(Writer, DebugLogNamesTheStatusAndTheHeaders)
{
    set_log_debugging(true);
    Connection client;
    Response response(client.stream);
    response.status = 404;
    response.write_status_line();
    response.write_headers(Response::Ending::open);
    EXPECT_NE(log().find(" - Sending HTTP Response, Status: 404 (Not Found), Protocol: HTTP/1.1\n"), std::string::npos);
    EXPECT_NE(log().find(" - Sent Response headers to client.\n"), std::string::npos);
}

// The form the Accept header's first type asks for, with the title
// escaped for it; the status line and headers only when not out yet.
TEST_F(Writer, ErrorDocumentForms)
{
    // The status line and the four fixed headers, without the blank line. Each case adds the
    // Content-type that the Accept header selects.
    const std::string head = "HTTP/1.1 404 Not Found\r\nStatus: 404\r\nConnection: close\r\nServer: CXAppServer\r\n";
    struct Case {
        std::optional<std::string> accept;
        std::string expected_start;
    } cases[] = {
        {"application/JSON; q=1, text/html", head + "Content-type: application/problem+json\r\n\r\n{\r\n\"status\": "
                                                    "404,\r\n\"title\": \"a<\\\"b\\\"> &\\u0009\"\r\n}\r\n"},
        {"*/xml", head + "Content-type: application/problem+xml\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                         "<problem xmlns=\"urn:ietf:rfc:7807\">\r\n<status>404</status>\r\n"
                         "<title>a&lt;&quot;b&quot;&gt; &amp;\t</title>\r\n</problem>\r\n"},
        {" application/json", head + "Content-type: text/html\r\n\r\n<!DOCTYPE html"},
        {std::nullopt, head + "Content-type: text/html\r\n\r\n<!DOCTYPE html"},
    };
    for (const Case &c : cases) {
        Connection client;
        Response response(client.stream);
        response.status = 404;
        Request request;
        request.accept = c.accept;
        write_error_document(response, request, "a<\"b\"> &\t");
        std::string answer = client.answer();
        EXPECT_EQ(answer.substr(0, c.expected_start.size()), c.expected_start);
        // In the HTML form the title is entity-escaped inside an h2, with a space before the
        // closing tag, and the document ends with the closing body and html tags.
        if (answer.find("<!DOCTYPE") != std::string::npos) {
            EXPECT_NE(answer.find("        <h2>a&lt;&quot;b&quot;&gt; &amp;\t </h2>\n"), std::string::npos);
            EXPECT_TRUE(answer.ends_with("</body>\n</html>\n"));
        }
    }

    // Here the status line and headers were already sent with Ending::open, so
    // write_error_document only adds Content-type, the blank line and the body. text/json still
    // selects the JSON form.
    Connection client;
    Response response(client.stream);
    response.status = 500;
    response.write_status_line();
    response.write_headers(Response::Ending::open);
    Request request;
    request.accept = "text/json";
    write_error_document(response, request, "x");
    EXPECT_EQ(client.answer(), "HTTP/1.1 500 Internal Server Error\r\nStatus: 500\r\nConnection: close\r\n"
                               "Server: CXAppServer\r\nContent-type: application/problem+json\r\n\r\n"
                               "{\r\n\"status\": 500,\r\n\"title\": \"x\"\r\n}\r\n");
}

// HEAD: everything up to the blank line that ends the header block
// passes, in whatever pieces it is written, and the rest is dropped.
TEST_F(Writer, HeadAnswersStopAtTheBlankLine)
{
    // With head_only set, the stream passes bytes until it has seen CR LF CR LF, even when those
    // four bytes arrive split across pieces. Here the "\n" at the start of "\nbody" completes the
    // end of the block, so "body" is dropped and so is every later write.
    Connection client;
    client.stream.set_head_only(true);
    for (const char *piece : {"HTTP/1.1 200 OK\r\nA: b\r", "\n", "\r", "\nbody", "more\r\n\r\n"})
        client.stream.write(piece);
    // print goes through the same filter as write, so formatted output after the blank line is
    // dropped as well.
    client.stream.print("%s", "and more");
    EXPECT_EQ(client.answer(), "HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
}

// A client that has gone: the first failed write marks the stream, and
// nothing more is tried.
TEST_F(Writer, GoneClientIsNoticed)
{
    // The write after answer() is expected to fail, and gone() must then report it.
    Connection client;
    client.answer();
    client.stream.write("x");
    EXPECT_TRUE(client.stream.gone());
}

// SPDX-License-Identifier: Apache-2.0
// Decoding a chunked request body: the bytes, the limit, the refusals,
// and that nothing after the body is read as part of it.
#include "connection.h"
#include "http/request_body.h"

#include <string>

TEST(ChunkedBody, DecodesWithinItsLimit)
{
    // body and rest are checked only when the result is complete; for the other results the body
    // contents are not looked at.
    struct Case {
        const char *name;
        std::string sent;
        size_t limit;
        ChunkedRead result;
        std::string body; // when complete
        std::string rest; // what stays unread
    } cases[] = {
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nNEXT", 100, ChunkedRead::complete, "abcde", "NEXT"},
        {"hex sizes and extensions", "A;name=v\r\n0123456789\r\n0;x\r\n\r\n", 100, ChunkedRead::complete, "0123456789",
         ""},
        {"trailers dropped", "1\r\nx\r\n0\r\nX-Sum: 1\r\nX-Two: 2\r\n\r\nGET", 100, ChunkedRead::complete, "x", "GET"},
        {"bare line feeds", "2\nhi\n0\n\n", 100, ChunkedRead::complete, "hi", ""},
        {"empty body", "0\r\n\r\n", 0, ChunkedRead::complete, "", ""},
        {"exactly the limit", "4\r\nabcd\r\n0\r\n\r\n", 4, ChunkedRead::complete, "abcd", ""},
        {"past the limit", "4\r\nabcd\r\n1\r\ne\r\n0\r\n\r\n", 4, ChunkedRead::too_large, "", ""},
        {"a size past any integer", "fffffffffffffffffffffff\r\n", 100, ChunkedRead::too_large, "", ""},
        {"no size", "\r\nabc\r\n", 100, ChunkedRead::malformed, "", ""},
        {"not hex", "g\r\nabc\r\n", 100, ChunkedRead::malformed, "", ""},
        {"negative", "-1\r\n", 100, ChunkedRead::malformed, "", ""},
        {"blank before the size", " 3\r\nabc\r\n0\r\n\r\n", 100, ChunkedRead::malformed, "", ""},
        {"chunk longer than its size", "2\r\nabc\r\n0\r\n\r\n", 100, ChunkedRead::malformed, "", ""},
        {"size line too long", std::string(2000, '0') + "1\r\nx\r\n0\r\n\r\n", 100, ChunkedRead::malformed, "", ""},
        {"ends inside a chunk", "5\r\nab", 100, ChunkedRead::incomplete, "", ""},
        {"no last chunk", "1\r\na\r\n", 100, ChunkedRead::incomplete, "", ""},
        {"no end of trailers", "0\r\nX: 1\r\n", 100, ChunkedRead::incomplete, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connection client;
        client.send(c.sent);
        // The body starts out non-empty, so a complete read must replace it and not add to it.
        std::string body = "left over";
        ChunkedRead result = read_chunked_body(client.stream, c.limit, body);
        EXPECT_EQ(result, c.result);
        if (c.result == ChunkedRead::complete) {
            EXPECT_EQ(body, c.body);
            // rest shows that the read stops right after the blank line that ends the trailers.
            EXPECT_EQ(client.rest(), c.rest);
        }
    }
}

TEST(ChunkedBody, TrailersAreBounded)
{
    std::string sent = "0\r\n";
    // i runs from 0 to max_trailer_lines inclusive: one trailer line more than the limit, which is
    // malformed.
    for (int i = 0; i <= max_trailer_lines; i++)
        sent += "X-T: 1\r\n";
    Connection client;
    client.send(sent + "\r\n");
    std::string body;
    EXPECT_EQ(read_chunked_body(client.stream, 100, body), ChunkedRead::malformed);
}

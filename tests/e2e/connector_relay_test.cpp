// SPDX-License-Identifier: Apache-2.0
// The WDB output protocol: what of a database program's output reaches the
// client, with which status, and how its failures end the request.
#include "connector_site.h"

#include <gtest/gtest.h>

static std::string head(int status, const std::string &reason)
{
    // A status line with its reason, then Status, Connection and Server headers, each ending in
    // CRLF. The relayed headers continue directly after them.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nStatus: " + std::to_string(status) +
           "\r\nConnection: close\r\nServer: CXAppServer\r\n";
}

static std::string problem(int status, const std::string &title)
{
    // A failure body: for example problem(500, "x") gives a JSON object with status 500 and title
    // "x", on CRLF lines.
    return "Content-type: application/problem+json\r\n\r\n{\r\n\"status\": " + std::to_string(status) +
           ",\r\n\"title\": \"" + title + "\"\r\n}\r\n";
}

TEST(ConnectorRelay, MarkedOutputReachesTheClient)
{
    // A 3000-byte line that must pass whole, in one piece.
    const std::string long_line(3000, 'L');
    struct Case {
        const char *ctype_is_start;
        std::string reply;
        std::string answer;
    };
    // A status line before the start sets the status, and one after it is relayed unchanged. CRLF
    // markers count. With cTypeIsStart false an empty answer sends nothing at all. A bell inside
    // the status header name is ignored while the bell in the body passes. The out-of-range
    // statuses 0 and 1000 leave 200.
    const Case cases[] = {
        // Lines before the start are never relayed; relayed lines pass unchanged.
        {"true",
         "Content-type: text/plain\nnoise\n700 WDB-START\nX-CXDB-STATUS: 201\nClient-Count: 3\nContent-type: "
         "text/html\n\npage\nX-CXDB-STATUS: 404\n" +
             long_line + "\n800 WDB-COMPLETE\nafter\n",
         head(201, "Created") + "Content-type: text/html\n\npage\nX-CXDB-STATUS: 404\n" + long_line + "\n"},
        {"false",
         "X-CXDB-STATUS: 202\nContent-type: text/x\n700 WDB-START\r\nContent-type: text/html\r\n\r\nbody\n"
         "800 WDB-COMPLETE\r\n",
         head(202, "Accepted") + "Content-type: text/html\r\n\r\nbody\n"},
        {"false", "700 WDB-START\n800 WDB-COMPLETE\n", ""},
        {"true", "X-CXDB-\aSTATUS: 202\n700 WDB-START\nContent-type: text/plain\n\nring\a\n800 WDB-COMPLETE\n",
         head(202, "Accepted") + "Content-type: text/plain\n\nring\a\n"},
        {"true",
         "X-CXDB-STATUS: 0\nX-CXDB-STATUS: 1000\n700 WDB-START\nContent-type: text/plain\n\nok\n800 WDB-COMPLETE\n",
         head(200, "OK") + "Content-type: text/plain\n\nok\n"},
    };
    for (const Case &c : cases) {
        ConnectorSite site(Settings{{"cTypeIsStart", c.ctype_is_start}, {"dbFails", "1"}});
        site.reply(c.reply);
        EXPECT_EQ(site.get("/shop/ORD", "Accept: application/json\r\n").raw, c.answer) << c.reply;
    }
}

TEST(ConnectorRelay, RunsWithoutACompleteAnswerFail)
{
    struct Case {
        std::string reply;
        std::string answer;
    };
    const std::string failed = "mod_cxconnector.c Database connection failed!";
    const std::string no_licence = "Database connection failure: No database licenses available to process request";
    // Here an empty answer fails, blanks after the start marker keep it from counting, and "500
    // ERROR" gives its text with or without a blank. A busy login fails even with a complete
    // answer.
    const Case cases[] = {
        {"700 WDB-START\n800 WDB-COMPLETE\n", head(500, "Internal Server Error") + problem(500, failed)},
        {"700 WDB-START  \nContent-type: text/plain\n\nx\n800 WDB-COMPLETE\n",
         head(500, "Internal Server Error") + problem(500, failed)},
        {"500 ERROR disk full\n700 WDB-START\n",
         head(500, "Internal Server Error") + problem(500, "Database connection failure: disk full")},
        {"500 ERRORdisk full\n",
         head(500, "Internal Server Error") + problem(500, "Database connection failure: disk full")},
        {"Login: Too many users on UV\n700 WDB-START\nContent-type: text/plain\n\nx\n800 WDB-COMPLETE\n",
         // A busy database is worth asking again in a moment.
         head(503, "Service Unavailable") + "Retry-After: 5\r\n" + problem(503, no_licence)},
        // What was relayed stays sent; a last line without a line feed is lost.
        {"700 WDB-START\nContent-type: text/plain\n\nkept\nlost",
         head(200, "OK") + "Content-type: text/plain\n\nkept\n" + problem(500, failed)},
    };
    for (const Case &c : cases) {
        ConnectorSite site(Settings{{"dbFails", "1"}});
        site.reply(c.reply);
        EXPECT_EQ(without_reference(site.get("/shop/ORD", "Accept: application/json\r\n").raw), c.answer) << c.reply;
    }
}

TEST(ConnectorRelay, ContentFileIsSentWithItsLength)
{
    ConnectorSite site(Settings{{"dbFails", "1"}});
    std::string data;
    // 7 shares no factor with 256, so the 5000 bytes cover every byte value, NUL included.
    for (int i = 0; i < 5000; i++)
        data += (char)(i * 7 % 256);
    std::string file = site.install.write("db/file.bin", data);
    // The file's bytes become the body after the relayed headers, with a Content-length computed
    // from the file.
    site.reply("X-CXDB-CONTENT-FILE: " + file +
               "\r\n700 WDB-START\nContent-type: application/octet-stream\n800 WDB-COMPLETE\n");
    EXPECT_EQ(site.get("/shop/ORD").raw, head(200, "OK") +
                                             "Content-type: application/octet-stream\n"
                                             "Content-length: 5000\r\n\r\n" +
                                             data);

    // A file that cannot be opened ends in 500 with its path in the title.
    site.reply("X-CXDB-CONTENT-FILE: /nonexistent/f\n700 WDB-START\nContent-type: text/plain\n800 WDB-COMPLETE\n");
    EXPECT_EQ(without_reference(site.get("/shop/ORD", "Accept: application/json\r\n").raw),
              head(500, "Internal Server Error") +
                  problem(500, "Database connection failure: Unable to open content file '/nonexistent/f'"));
}

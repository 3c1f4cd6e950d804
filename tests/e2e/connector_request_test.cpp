// SPDX-License-Identifier: Apache-2.0
// The parameter string a request becomes: pairs, their order and their
// encodings in both modes, bodies and their limit, chosen headers, and
// whose name REMOTE_USER carries.
#include "connector_site.h"

#include <gtest/gtest.h>

// The parameter string of a run: the last argument in command-line mode,
// the input without its line end in variable mode.
static std::string parameters(const ConnectorSite &site, int run)
{
    // The fake stores each run's arguments NUL-separated, and args() splits them back apart; runs
    // are numbered from 1 by the fake's count file.
    std::vector<std::string> args = site.args(run);
    // Four arguments whose last one is not "%%" count as command-line mode and the string is that
    // argument; in any other case the string is taken from the run's input.
    if (args.size() == 4 && args[3] != "%%")
        return args[3];
    std::string input = site.input(run);
    // Keeps every byte but the last, the line end: an input of "a=1\n" gives "a=1".
    return input.substr(0, input.size() - 1);
}

// Content-Length is the body's byte count, so a body of "f=1" is sent with "Content-Length: 3".
static std::string post(const std::string &type, const std::string &body)
{
    return "POST /shop/FORM HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST(ConnectorRequest, PairsAreEncodedForTheMode)
{
    // Each part is chosen to show escaping: the query has ';', '`' and an already escaped %20,
    // User-Agent has '&' and '%', and Cookie has a space and the two UTF-8 bytes of é. X-Ignored
    // is not listed in extraHeaders and Remote-User is not trusted, so neither may appear.
    const std::string request = "GET /shop/ORD?a=1&b=x;y&q=%20`x` HTTP/1.1\r\nHost: example\r\n"
                                "User-Agent: T&x%\r\nAccept: text/html\r\nCookie: c=1 \xc3\xa9\r\n"
                                "X-Two: a&b=c\r\nX-Ignored: no\r\nRemote-User: someone\r\n\r\n";
    struct Case {
        const char *mode;
        std::string query, cookie;
    };
    // Mode "0" escapes ';' and '`' in the query and writes the cookie's space as '+'. Mode "1"
    // leaves the query as sent and keeps the space. In both modes the cookie's '=' becomes %3d, so
    // "c=1 é" turns into "c%3d1+%c3%a9" in mode 0.
    const Case cases[] = {
        {"0", "a=1&b=x%3by&q=%20%60x%60", "c%3d1+%c3%a9"},
        {"1", "a=1&b=x;y&q=%20`x`", "c%3d1 %c3%a9"},
    };
    for (const Case &c : cases) {
        // X-Request-Id is listed but not sent, so HTTP_X_TWO is the only extra pair and it comes
        // last.
        ConnectorSite site(Settings{{"dbVarMode", c.mode}, {"extraHeaders", "X-Request-Id, X-Two"}});
        Response answer = site.request(request);
        // ASSERT ends the test here, because the checks below read files that only a completed run
        // leaves behind.
        ASSERT_EQ(answer.raw, default_answer);
        // The expected text fixes the whole order of the pairs. The port is read from the answer
        // because it differs from one run to the next.
        EXPECT_EQ(parameters(site, 1),
                  c.query +
                      "&RUZEZAZOD_MODULE=mod_cxconnector&REMOTE_ADDR=127.0.0.1&REMOTE_HOST=127.0.0.1"
                      "&REQUEST_METHOD=GET&PROTOCOL_VERSION=HTTP/1.1&HTTP_USER_AGENT=T%26x%"
                      "&HTTP_HOST=example&HTTP_ACCEPT=text/html&HTTP_COOKIE=" +
                      c.cookie +
                      "&RUZEZAZOD_HANDLER=shop&PATH_INFO=/shop/ORD&SERVER_PORT=" + std::to_string(answer.port) +
                      "&INSTALL_PATH=" + site.install.dir() + "/bin/cxvoduzo&HTTP_X_TWO=a%26b%3dc")
            << c.mode;
    }
}

TEST(ConnectorRequest, WithoutQueryTheModulePairComesFirst)
{
    ConnectorSite site;
    site.request("GET /shop/ORD HTTP/1.0\r\n\r\n");
    // rfind with position 0 tests for a prefix, so with no query the module pair must come first.
    EXPECT_EQ(parameters(site, 1).rfind("RUZEZAZOD_MODULE=mod_cxconnector&REMOTE_ADDR=", 0), 0u);
    EXPECT_NE(parameters(site, 1).find("&PROTOCOL_VERSION=HTTP/1.0&"), std::string::npos);
}

TEST(ConnectorRequest, BodiesAreAddedByTheirContentType)
{
    struct Case {
        std::string request;
        std::string ending; // how the parameter string ends
        std::string logged; // a log text, or "" for no warning about the body
        std::string config = "";
    };
    const Case cases[] = {
        // A form body reaches the database as fields, whatever its class.
        {post("application/x-www-form-urlencoded; charset=UTF-8", "f=1&g=a;b c"), "/bin/cxvoduzo&f=1&g=a%3bb+c", ""},
        {post("application/x-www-form-urlencoded", "f=1"), "/bin/cxvoduzo&f=1", "",
         "[content_types]\napplication/x-www-* = form\n"},
        {post("text/plain", "hello & more\n"), "/bin/cxvoduzo&__body__=hello+%26+more%0a", ""},
        {post("application/octet-stream", "\x01\x02"), "/bin/cxvoduzo",
         "mod_cxconnector.c: request body not sent in qstring because application/octet-stream not text (see "
         "content-types config setting)!"},
        // A form type listed as text is added twice: as fields and as the body.
        {post("application/x-www-form-urlencoded", "f=1"), "/bin/cxvoduzo&f=1&__body__=f%3d1", "",
         "[content_types]\napplication/x-www-form* = text\n"},
    };
    // Each case builds its own site, so every run is run 1.
    for (const Case &c : cases) {
        ConnectorSite site({}, c.config);
        ASSERT_EQ(site.request(c.request).raw, default_answer) << c.request;
        std::string text = parameters(site, 1);
        // Only the tail is compared, because the text before it holds paths that vary.
        // "/bin/cxvoduzo" is the end of INSTALL_PATH, so in the octet-stream case nothing may
        // follow it.
        EXPECT_EQ(text.substr(text.size() - c.ending.size()), c.ending) << text;
        if (!c.logged.empty()) {
            EXPECT_NE(site.install.log().find(c.logged), std::string::npos) << site.install.log();
        } else {
            // A case with no expected message must leave no warning about a skipped body.
            EXPECT_EQ(site.install.log().find("not sent in qstring"), std::string::npos) << site.install.log();
        }
    }
}

TEST(ConnectorRequest, BodyLongerThanMaxContentLengthIsRefused)
{
    ConnectorSite site(Settings{{"maxContentLength", "10"}});
    // Ten bytes equal the limit and are accepted; eleven are one byte too many.
    EXPECT_EQ(site.request(post("text/plain", std::string(10, 'b'))).status, 200);
    Response r = site.request(post("text/plain", std::string(11, 'b')));
    EXPECT_EQ(r.status, 413);
    EXPECT_NE(r.body.find("Request content length 11 exceeds maximum length 10 (maxContentLength)."),
              std::string::npos);
    // Only the accepted request reaches the fake; the refused one starts no run.
    EXPECT_EQ(site.runs(), 1);
}

// A chunked body (a proxy's form of an upload without a length) reaches
// the program decoded, within maxContentLength; a request whose framing
// is unclear runs nothing.
TEST(ConnectorRequest, ChunkedBodiesAndUnclearFraming)
{
    ConnectorSite site(Settings{{"maxContentLength", "10"}});
    const std::string head = "POST /shop/ORD HTTP/1.1\r\nHost: example\r\nContent-Type: text/plain\r\n";
    // Chunks of 6 and 4 bytes decode to "hello more", ten bytes, exactly the limit; the space is
    // sent as '+'.
    Response r = site.request(head + "Transfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n4\r\nmore\r\n0\r\n\r\n");
    EXPECT_EQ(r.raw, default_answer);
    std::string text = parameters(site, 1);
    EXPECT_TRUE(text.ends_with("&__body__=hello+more")) << text;

    // Chunks of 6 and 5 bytes make 11 and give 413. A bad chunk size, chunked with a length, two
    // lengths, or a length that is not a number gives 400. An unknown coding gives 501.
    struct Case {
        std::string framing;
        int status;
    } cases[] = {
        {"Transfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n5\r\nmore!\r\n0\r\n\r\n", 413},
        {"Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
        {"Content-Length: 5\r\nContent-Length: 50\r\n\r\nhello", 400},
        {"Content-Length: 5abc\r\n\r\nhello", 400},
        {"Transfer-Encoding: gzip\r\n\r\nhello", 501},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.framing);
        EXPECT_EQ(site.request(head + c.framing).status, c.status);
    }
    // The count stays at one run, so none of the framing cases started the fake.
    EXPECT_EQ(site.runs(), 1);
}

TEST(ConnectorRequest, RemoteUserIsNeverTakenFromAnUntrustedHeader)
{
    struct Case {
        Settings settings;
        std::string headers;
        std::string pair; // "" when no REMOTE_USER pair is sent
    };
    // With AuthType Basic, REMOTE_USER carries the authenticated name and never the header's
    // value. With trustRemoteUser the header's value is passed on, and with no header no pair is
    // sent.
    const Case cases[] = {
        {{}, "Remote-User: evil\r\n", ""},
        {{{"AuthType", "Basic"}, {"AuthUsername", "admin"}, {"AuthPassword", "secret"}},
         "Authorization: Basic YWRtaW46c2VjcmV0\r\nRemote-User: evil\r\n",
         "&REMOTE_USER=admin&"},
        {{{"trustRemoteUser", "true"}}, "Remote-User: proxied\r\n", "&REMOTE_USER=proxied&"},
        {{{"trustRemoteUser", "true"}}, "", ""},
    };
    for (const Case &c : cases) {
        ConnectorSite site(c.settings);
        ASSERT_EQ(site.get("/shop/ORD", c.headers).status, 200) << c.headers;
        std::string text = parameters(site, 1);
        if (c.pair.empty()) {
            // The search is for "REMOTE_USER=" without a leading '&', so it also catches the pair
            // at the very start of the string.
            EXPECT_EQ(text.find("REMOTE_USER="), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(c.pair), std::string::npos) << text;
        }
    }
}

// SPDX-License-Identifier: Apache-2.0
// Requests carrying shell syntax in every place a client controls, against
// templates that put the command line unquoted, double-quoted and
// single-quoted, in both modes: the program runs, receives the text
// literally, and nothing else ever runs.
#include "connector_site.h"

#include <gtest/gtest.h>

TEST(ConnectorInjection, ShellSyntaxFromTheRequestRunsNothing)
{
    // Each payload would create db/marker (the working directory) if a shell read it.
    const std::string payloads[] = {
        "$(touch${IFS}marker)", "`touch${IFS}marker`",    ";touch${IFS}marker;",      "|touch${IFS}marker",
        "&touch${IFS}marker&",  "'$(touch${IFS}marker)'", "\"$(touch${IFS}marker)\"", "'\";touch${IFS}marker;'\"",
    };
    const char *templates[] = {"[DBBINARY] [DBCMDLINE]", "[DBBINARY] \"[DBCMDLINE]\"", "[DBBINARY] '[DBCMDLINE]'"};
    for (const char *mode : {"0", "1"}) {
        for (const char *command : templates) {
            ConnectorSite site(Settings{{"dbVarMode", mode}, {"dbCommand", command}, {"extraHeaders", "X-Extra"}});
            int run = 0;
            for (const std::string &p : payloads) {
                std::string body = p + "\ntouch marker\n" + p;
                auto send = [&](const std::string &resource) {
                    return site.request("POST /shop/" + resource + "?a=" + p + "&" + p +
                                        " HTTP/1.1\r\nUser-Agent: " + p + "\r\nCookie: " + p + "\r\nX-Extra: " + p +
                                        "\r\nReferer: " + p + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
                };
                // In the resource it is a name no program has: nothing runs.
                Response named = send(p);
                ASSERT_EQ(named.status, 400) << mode << " " << command << " " << p << "\n" << named.raw;
                ASSERT_EQ(site.runs(), run);
                Response r = send("ORDERS");
                ASSERT_EQ(r.status, 200) << mode << " " << command << " " << p << "\n" << r.raw;
                ASSERT_EQ(site.runs(), ++run);
                std::vector<std::string> args = site.args(run);
                std::string line;
                for (const std::string &arg : args)
                    line += (line.empty() ? "" : " ") + arg;
                EXPECT_EQ(line.rfind("WDB.INIT shop/ORDERS ", 0), 0u) << line;
                EXPECT_FALSE(site.install.exists("db/marker")) << mode << " " << command << " " << p;
            }
        }
    }
}

TEST(ConnectorInjection, TemplateThatCannotQuoteTheRequestIsNotRun)
{
    ConnectorSite site(Settings{{"dbCommand", "[DBBINARY] $(echo [DBCMDLINE])"}, {"dbFails", "1"}});
    Response r = site.get("/shop/ORDERS?x=$(touch${IFS}marker)");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(site.runs(), 0);
    EXPECT_FALSE(site.install.exists("db/marker"));
    EXPECT_NE(site.install.log().find("Cannot build the command of platform UV: [DBCMDLINE] stands where its value "
                                      "cannot be quoted"),
              std::string::npos);
}

// The command line holds blanks; in an assignment word it is still one
// value, and the program gets no argument from it.
TEST(ConnectorInjection, AssignmentWordTakesTheCommandLineAsOneValue)
{
    ConnectorSite site(Settings{{"dbCommand", "CX_LINE=[DBCMDLINE] [DBBINARY]"}, {"dbFails", "1"}});
    site.script(
        "printf '700 WDB-START\\nContent-type: text/plain\\n\\n%s|%s\\n800 WDB-COMPLETE\\n' \"$CX_LINE\" \"$#\"\n");
    Response r = site.get("/shop/ORDERS?a=;touch%20marker&b=$(touch${IFS}marker)");
    ASSERT_EQ(r.status, 200) << r.raw;
    size_t line = r.raw.find("\n\nWDB.INIT shop/ORDERS ");
    ASSERT_NE(line, std::string::npos) << r.raw;
    EXPECT_NE(r.raw.find(" a=%3btouch%20marker&b=%24%28touch%24%7bIFS%7dmarker%29&", line), std::string::npos) << r.raw;
    EXPECT_EQ(r.raw.substr(r.raw.size() - 3), "|0\n") << r.raw;
    EXPECT_FALSE(site.install.exists("db/marker"));
}

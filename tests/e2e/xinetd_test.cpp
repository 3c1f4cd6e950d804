// SPDX-License-Identifier: Apache-2.0
// The inetd contract: a real xinetd on a loopback port starts the program
// for every connection, with the connection on its standard input and
// output.
#include "xinetd_server.h"

#include <gtest/gtest.h>

class Xinetd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string reason = XinetdServer::unavailable(); !reason.empty())
            GTEST_SKIP() << reason;
        install.write("cx_voduzo.conf", "[handlers]\nmisspelt = mod_statik\n");
        std::string error;
        ASSERT_TRUE(xinetd.start(error)) << error;
        port = xinetd.port();
    }

    Installation install;
    XinetdServer xinetd{install};
    int port = 0;
};

TEST_F(Xinetd, ServesEachConnectionWithAFreshProcess)
{
    Response unknown = send_request(port, "GET /x HTTP/1.1\r\nAccept: application/json\r\n\r\n");
    EXPECT_EQ(without_reference(unknown.raw),
              "HTTP/1.1 404 Not Found\r\nStatus: 404\r\nConnection: close\r\nServer: CXAppServer\r\n"
              "Content-type: application/problem+json\r\n\r\n"
              "{\r\n\"status\": 404,\r\n\"title\": \"Unsupported handler \\\"x\\\"\"\r\n}\r\n")
        << install.read("xinetd.log");

    Response module = send_request(port, "GET /misspelt HTTP/1.0\r\nAccept: text/xml\r\n\r\n");
    EXPECT_EQ(module.status_line, "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(module.body.find("<title>Cannot locate a valid initialization routine for handler: mod_statik</title>"),
              std::string::npos);

    // Two log lines, from two processes with their own ids.
    std::string log = install.log();
    size_t first = log.find("Inst("), second = log.find("Inst(", first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(log.substr(first, log.find(')', first) - first), log.substr(second, log.find(')', second) - second));
}

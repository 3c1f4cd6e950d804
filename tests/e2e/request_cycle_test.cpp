// The request cycle end to end: handler choice, error documents and their
// formats, start-up failures, Basic authentication and HEAD.
#include "harness.h"

#include <gtest/gtest.h>

static const char base_config[] =
    "[behavior]\n"
    "DefaultHandler = static\n"
    "[handlers]\n"
    "static = mod_static\n"
    "admin = mod_config\n"
    "[admin]\n"
    "AuthType = Basic\n"
    "AuthUsername = admin\n"
    "AuthPassword = secret\n";

TEST(RequestCycle, UnknownHandlerGetsJsonProblem)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    Response r = serve(install, "GET /x/y HTTP/1.1\r\nAccept: application/json, text/html\r\n\r\n");
    EXPECT_EQ(r.raw, "HTTP/1.1 404 Not Found\r\nStatus: 404\r\nConnection: close\r\nServer: CXAppServer\r\n"
                     "Content-type: application/problem+json\r\n\r\n"
                     "{\r\n\"status\": 404,\r\n\"title\": \"Unsupported handler \\\"x\\\"\"\r\n}\r\n");
    EXPECT_NE(install.log().find("Inst("), std::string::npos);
    EXPECT_NE(install.log().find(" - Unsupported handler \"x\"\n"), std::string::npos);
}

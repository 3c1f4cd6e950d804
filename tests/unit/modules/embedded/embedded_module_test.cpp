// SPDX-License-Identifier: Apache-2.0
// The embedded resource module in process: a built-in file served whole
// with the type its extension maps to, found whatever the letter case of
// the request, and a name that is not built in answered 404.
#include "modules/embedded/embedded_module.h"
#include "request_fixture.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string asset(const std::string &name)
{
    std::ifstream file(std::string(CX_SOURCE_DIR) + "/src/modules/embedded/assets/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

class EmbeddedModule : public RequestFixture {
protected:
    void SetUp() override
    {
        RequestFixture::SetUp();
        settings.add_handler("embedded", "mod_embedded");
        settings.add_mime_type("css", "text/css");
        settings.add_mime_type("png", "image/png");
        settings.add_mime_type("js", "application/javascript");
    }

    // Runs the module for /embedded/`resource`; its outcome, and what
    // reached the client.
    Outcome get(const std::string &resource)
    {
        start("GET", "/embedded/" + resource, "embedded", resource);
        return run(*make_embedded_module());
    }
};

TEST_F(EmbeddedModule, BuiltInFileIsServedWholeWithItsType)
{
    struct Case {
        const char *resource, *file, *type;
    } cases[] = {
        {"screen.css", "screen.css", "text/css"},
        {"SCREEN.CSS", "screen.css", "text/css"},
        {"cx-logo.png", "cx-logo.png", "image/png"},
        {"main.js", "main.js", "application/javascript"},
    };
    for (const Case &c : cases) {
        Outcome outcome = get(c.resource);
        ASSERT_TRUE(outcome.ok()) << c.resource << ": " << outcome.message;
        std::string bytes = asset(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        size_t blank = answer.find("\r\n\r\n");
        ASSERT_NE(blank, std::string::npos) << c.resource;
        std::string head = answer.substr(0, blank + 2);
        EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
        EXPECT_NE(head.find(std::string("\r\nContent-type: ") + c.type + "\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos) << head;
        EXPECT_TRUE(answer.substr(blank + 4) == bytes) << c.resource;
    }
}

TEST_F(EmbeddedModule, UnknownNameIsNotFound)
{
    for (const char *resource : {"nothing.css", "screen.cs", "", "../screen.css"}) {
        Outcome outcome = get(resource);
        EXPECT_EQ(outcome.status, 404) << resource;
        EXPECT_EQ(outcome.message, std::string("mod_embedded.c Cannot locate resource at ") + resource);
        EXPECT_EQ(answer, "") << resource;
    }
}

} // namespace

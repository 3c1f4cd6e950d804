// SPDX-License-Identifier: Apache-2.0
// The static file module in process: a file of the handler's directory
// served with its type, length and body; a missing file, a directory and
// paths that would leave the directory answered 404 without a byte of
// what lies outside; the redirect that replaces the 404 when configured.
#include "modules/static/static_module.h"
#include "request_fixture.h"

#include <filesystem>
#include <string>

namespace {

const std::string page_body = "<p>inside the root</p>\n";
const std::string secret_body = "outside the root\n";

class StaticModule : public RequestFixture {
protected:
    // The handler "files" serves docroot/site of the installation; a file
    // beside the root and a link inside it to the directory above wait
    // for a request that tries to leave.
    void SetUp() override
    {
        RequestFixture::SetUp();
        settings.add_handler("files", "mod_static");
        settings.add_module_setting("files", "Directory", "site");
        settings.add_module_setting("files", "DefaultMime", "application/octet-stream");
        settings.add_mime_type("html", "text/html");
        write("docroot/site/page.html", page_body);
        write("docroot/site/sub/deeper.html", page_body);
        write("docroot/secret.txt", secret_body);
        std::filesystem::create_directory_symlink(dir + "/docroot", dir + "/docroot/site/up");
    }

    // Runs the module for GET `path`; its outcome, and what reached the client.
    Outcome get(const std::string &path)
    {
        start("GET", path, "files", path.substr(path.rfind('/') + 1));
        return run(*make_static_module());
    }
};

TEST_F(StaticModule, FileIsServedWithItsTypeAndLength)
{
    for (const char *path : {"/files/page.html", "/files/sub/deeper.html"}) {
        Outcome outcome = get(path);
        ASSERT_TRUE(outcome.ok()) << path << ": " << outcome.message;
        size_t blank = answer.find("\r\n\r\n");
        ASSERT_NE(blank, std::string::npos) << answer;
        std::string head = answer.substr(0, blank + 2);
        EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("\r\nContent-type: text/html\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(page_body.size()) + "\r\n"), std::string::npos)
            << head;
        EXPECT_EQ(answer.substr(blank + 4), page_body);
    }
}

TEST_F(StaticModule, FileWithoutAKnownTypeGetsTheDefault)
{
    write("docroot/site/data.bin", "01234");
    ASSERT_TRUE(get("/files/data.bin").ok());
    EXPECT_NE(answer.find("\r\nContent-type: application/octet-stream\r\n"), std::string::npos) << answer;
}

TEST_F(StaticModule, WhatIsNotAFileOfTheRootIsNotFound)
{
    // The page names only the path the client asked for.
    for (const char *path : {"/files/missing.html", "/files/sub", "/files/../secret.txt", "/files/sub/../../secret.txt",
                             "/files/..", "/files/up/secret.txt", "/files/.hidden/page.html"}) {
        Outcome outcome = get(path);
        EXPECT_EQ(outcome.status, 404) << path;
        EXPECT_EQ(outcome.message, std::string("mod_static.c Cannot locate resource at ") + path);
        EXPECT_EQ(answer, "") << path;
    }
}

TEST_F(StaticModule, RedirectTakesThePlaceOfNotFound)
{
    settings.add_module_setting("files", "404Redirect", "/files/page.html");
    Outcome outcome = get("/files/../secret.txt");
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(answer.rfind("HTTP/1.1 307 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nLocation: /files/page.html\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(secret_body), std::string::npos) << answer;
}

TEST_F(StaticModule, RequiredSettingsAreNamedWhenMissing)
{
    settings = Settings{};
    settings.add_handler("files", "mod_static");
    Outcome outcome = get("/files/page.html");
    EXPECT_EQ(outcome.status, 500);
    EXPECT_EQ(outcome.message, "mod_static.c \"Directory\" element is missing in module configuration.");
    EXPECT_EQ(answer, "");
}

} // namespace

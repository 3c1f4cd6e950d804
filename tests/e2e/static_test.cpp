// SPDX-License-Identifier: Apache-2.0
// Static files end to end: a small tree under docroot served through the
// real program, the walk's refusals, typing, lengths and dates, the
// redirect answer and the settings the module needs.
#include "harness.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Builds a configuration in which every handler is mod_static and each section varies one setting:
// "site" and "abs" name the same tree relatively and absolutely, "bare" adds a trailing slash and
// drops DefaultResource, "moved" adds 404Redirect, "nodir" and "nomime" each leave out a required
// setting, and "gone" names a directory that is never created. The absolute path needs the
// installation, so the text is built per fixture.
std::string config_for(const Installation &install)
{
    return "[behavior]\n"
           "DefaultHandler = site\n"
           "[handlers]\n"
           "site = mod_static\n"
           "bare = mod_static\n"
           "abs = mod_static\n"
           "moved = mod_static\n"
           "nodir = mod_static\n"
           "nomime = mod_static\n"
           "gone = mod_static\n"
           "[mime_types]\n"
           "html = text/html\n"
           "txt = text/plain\n"
           "gz = application/gzip\n"
           "[site]\n"
           "Directory = site\n"
           "DefaultMime = application/octet-stream\n"
           "DefaultResource = index.html\n"
           "[bare]\n"
           "Directory = site/\n"
           "DefaultMime = application/octet-stream\n"
           "[abs]\n"
           "Directory = " +
           install.path("docroot/site") +
           "\n"
           "DefaultMime = application/octet-stream\n"
           "DefaultResource = index.html\n"
           "[moved]\n"
           "Directory = site\n"
           "DefaultMime = text/plain\n"
           "404Redirect = http://example.test/missing.html\n"
           "[nodir]\n"
           "DefaultMime = text/plain\n"
           "[nomime]\n"
           "Directory = site\n"
           "[gone]\n"
           "Directory = nowhere\n"
           "DefaultMime = text/plain\n";
}

class StaticFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The logged messages show relative Directory values ending up under docroot, so "site"
        // serves docroot/site and "gone" reports docroot/nowhere.
        install.write("cx_voduzo.conf", config_for(install));
        // This file lies one level above the site root, so a body of PARENT would show that a walk
        // left the root.
        install.write("docroot/index.html", "PARENT");
        install.write("docroot/site/index.html", "home");
        install.write("docroot/site/sub/page.txt", "page");
        install.write("docroot/site/.profile", "profile");
        install.write("docroot/site/.hidden/secret.txt", "secret");
        install.write("docroot/site/archive.tar.gz", "gz");
        install.write("docroot/site/README", "readme");
        install.write("docroot/site/empty.txt", "");
        // Symlinks are treated differently by kind: linkdir (to a directory) is refused as "not a
        // file or directory", while linkfile.txt (to a file) is served with the target's content
        // and type.
        ASSERT_EQ(symlink("sub", install.path("docroot/site/linkdir").c_str()), 0);
        ASSERT_EQ(symlink("sub/page.txt", install.path("docroot/site/linkfile.txt").c_str()), 0);
    }

    // Every request goes out as HTTP/1.1 with a Host header, so only the target changes between
    // cases.
    Response get(const std::string &target, const ServeOptions &options = {})
    {
        return serve(install, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n", options);
    }

    Installation install;
};

std::string replace_root(std::string text, const std::string &root)
{
    // Only the first "{root}" is replaced, and 6 is its length; "Cannot locate resource at
    // {root}/x" with root "/i/docroot/site" becomes "Cannot locate resource at /i/docroot/site/x",
    // and text without the marker comes back unchanged.
    size_t at = text.find("{root}");
    return at == std::string::npos ? text : text.replace(at, 6, root);
}

// The error page shows its title with markup characters escaped.
std::string as_html(const std::string &text)
{
    std::string out;
    // Only the double quote is rewritten, so a message containing "Directory" becomes
    // &quot;Directory&quot; and all other characters pass through.
    for (char c : text)
        out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
}

// Which fields count depends on status: body and type are checked only for 200, logged only for
// every other status.
struct Case {
    const char *target;
    int status;
    const char *body;   // status 200: the body
    const char *type;   // status 200: the Content-type
    const char *logged; // otherwise: the message logged, "{root}" standing for the root
};

TEST_F(StaticFiles, ServesAndRefusesByPath)
{
    const Case cases[] = {
        {"/site", 200, "home", "text/html", ""},
        {"/site/", 200, "home", "text/html", ""},
        {"/site/sub/page.txt?x=1", 200, "page", "text/plain", ""},
        {"/abs/", 200, "home", "text/html", ""},
        {"/site/.profile", 200, "profile", "application/octet-stream", ""},
        {"/site/linkfile.txt", 200, "page", "text/plain", ""},
        {"/site/archive.tar.gz", 200, "gz", "application/gzip", ""},
        {"/site/README", 200, "readme", "application/octet-stream", ""},
        {"/site/.hidden/secret.txt", 404, "", "", "mod_static.c \"{root}/.hidden\" begins with a dot (unsupported)"},
        {"/site/../site/index.html", 404, "", "", "mod_static.c \"{root}/..\" begins with a dot (unsupported)"},
        {"/site/sub/..", 404, "", "", "mod_static.c \"{root}/sub/..\" begins with a dot (unsupported)"},
        {"/site/..", 404, "", "", "mod_static.c \"{root}/..\" begins with a dot (unsupported)"},
        {"/site/linkdir/page.txt", 404, "", "",
         "mod_static.c \"{root}/linkdir\" is not a file or directory (unsupported)"},
        {"/site/nothere.txt", 404, "", "", "mod_static.c Cannot locate resource at {root}/nothere.txt"},
        {"/bare/sub", 404, "", "", "mod_static.c {root}/sub is a directory (unsupported)"},
        {"/site/fifo", 404, "", "", "mod_static.c {root}/fifo is not a regular file (unsupported)"},
        {"/site/null.txt", 404, "", "", "mod_static.c {root}/null.txt is not a regular file (unsupported)"},
        {"/site/linkfifo", 404, "", "", "mod_static.c {root}/linkfifo is not a regular file (unsupported)"},
    };
    const std::string root = install.path("docroot/site");
    // A FIFO once held the process until a writer came; a device is no file.
    ASSERT_EQ(mkfifo(install.path("docroot/site/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", install.path("docroot/site/linkfifo").c_str()), 0);
    // The character device gets the .txt name so that its extension would map to text/plain,
    // leaving only its file kind as the reason to refuse it.
    ASSERT_EQ(mknod(install.path("docroot/site/null.txt").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
    ServeOptions options;
    // The five-second limit bounds each request, so a walk that blocks on the FIFO fails the case
    // instead of hanging the suite.
    options.timeout_ms = 5000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        // Emptying the log first means the search below can only match the message from this case.
        install.write("server.log", "");
        Response r = get(c.target, options);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.header("Content-type"), c.type);
            EXPECT_EQ(r.header("Content-Length"), std::to_string(std::string(c.body).size()));
        } else {
            // The log tells why, with the path on disk; the page names
            // only the path that was asked for.
            std::string message = replace_root(c.logged, root);
            EXPECT_NE(install.log().find(" - " + message + "\n"), std::string::npos) << install.log();
            // The query is cut off because the page names only the path; "/site/sub/page.txt?x=1"
            // would give "/site/sub/page.txt".
            std::string asked = std::string(c.target).substr(0, std::string(c.target).find('?'));
            EXPECT_NE(r.body.find("<h2>mod_static.c Cannot locate resource at " + asked + " </h2>"), std::string::npos)
                << r.body;
            // No error page may contain the installation directory, even though the log does.
            EXPECT_EQ(r.body.find(install.dir()), std::string::npos);
        }
    }
}

TEST_F(StaticFiles, LengthsDatesAndHead)
{
    std::string large;
    // Multiplying by 7 modulo 251 spreads byte values over 0 to 250 (i=1 gives 7, i=36 gives 252 %
    // 251 = 1), so the body is not plain text and any dropped or changed byte shows.
    for (int i = 0; i < 50000; i++)
        large += (char)(i * 7 % 251);
    install.write("docroot/site/large.txt", large);
    install.write("docroot/site/old.txt", "old");
    install.write("docroot/site/future.txt", "future");
    struct utimbuf old_time = {1522772028, 1522772028}; // Tue, 03 Apr 2018 16:13:48 GMT
    // A modification time one hour ahead must not be sent as Last-Modified, while the page itself
    // is still served.
    struct utimbuf future_time = {time(nullptr) + 3600, time(nullptr) + 3600};
    ASSERT_EQ(utime(install.path("docroot/site/old.txt").c_str(), &old_time), 0);
    ASSERT_EQ(utime(install.path("docroot/site/future.txt").c_str(), &future_time), 0);

    Response r = get("/site/large.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), "50000");
    // EXPECT_TRUE keeps a failure from printing both 50000-byte strings; only the received size is
    // reported.
    EXPECT_TRUE(r.body == large) << "body of " << r.body.size() << " bytes differs";

    r = get("/site/old.txt");
    EXPECT_EQ(r.header("Last-Modified"), "Tue, 03 Apr 2018 16:13:48 GMT");
    r = get("/site/future.txt");
    EXPECT_EQ(r.body, "future");
    EXPECT_FALSE(r.has_header("Last-Modified"));

    r = get("/site/empty.txt");
    EXPECT_EQ(r.status, 200);
    // An empty file still answers 200, but without a Content-Length header.
    EXPECT_FALSE(r.has_header("Content-Length"));
    EXPECT_EQ(r.body, "");

    // HEAD reports the file's full length and sends no body.
    r = serve(install, "HEAD /site/large.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), "50000");
    EXPECT_EQ(r.body, "");
}

TEST_F(StaticFiles, RedirectInsteadOfNotFound)
{
    // The whole raw answer is compared, so the version, the Status and Server headers, the
    // Location taken from 404Redirect and the bytes after the blank line must all match exactly.
    const char expected[] = "HTTP/1.0 307 Temporary Redirect\r\nStatus: 307\r\nConnection: close\r\n"
                            "Server: CXAppServer\r\nLocation: http://example.test/missing.html\r\n\r\n\r\n";
    // A missing file, a dotted directory and ".." all give the same redirect, so every refusal
    // from the walk takes this path, not only a missing file.
    for (const char *target : {"/moved/nothere.txt", "/moved/.hidden/secret.txt", "/moved/.."}) {
        SCOPED_TRACE(target);
        Response r = serve(install, std::string("GET ") + target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.raw, expected);
    }
}

TEST_F(StaticFiles, MissingOrUnusableSettings)
{
    // The page names neither the setting nor the path on disk: the log
    // has them, under the reference the page shows.
    const std::string gone =
        "mod_static.c Directory: " + install.path("docroot/nowhere") + " does not exist or is not readable.";
    const std::string gone_shown = "mod_static.c Directory: nowhere does not exist or is not readable.";
    const std::string no_dir = "mod_static.c \"Directory\" element is missing in module configuration.";
    const std::string no_mime = "mod_static.c \"DefaultMime\" element is missing in module configuration.";
    // message is what the log must hold; shown is the form an error page would use, which swaps
    // the absolute path for the configured value.
    struct Setting {
        const char *target;
        std::vector<std::string> args;
        std::string message, shown;
    } cases[] = {
        {"/nodir/x", {}, no_dir, no_dir},
        {"/nomime/x", {}, no_mime, no_mime},
        {"/gone/x", {}, gone, gone_shown},
        {"/gone/x", {"-b", install.dir() + "/"}, gone, gone_shown},
    };
    for (const Setting &c : cases) {
        SCOPED_TRACE(c.message);
        ServeOptions options;
        options.args = c.args;
        Response r = get(c.target, options);
        EXPECT_EQ(r.status, 500);
        // The page must hold the shown message in neither plain nor escaped form, because as_html
        // escapes it the way the page would.
        EXPECT_EQ(r.body.find(as_html(c.shown)), std::string::npos) << r.body;
        // The reference printed on the page is the only link to the log line, which must carry it
        // as "Ref(...)" in front of the full message.
        const std::string reference = error_reference(r.body);
        EXPECT_NE(reference, "") << r.body;
        EXPECT_NE(install.log().find(" Ref(" + reference + ") - " + c.message + "\n"), std::string::npos)
            << install.log();
    }
}

} // namespace

// SPDX-License-Identifier: Apache-2.0
// The built-in dashboard assets end to end: every asset served as built
// from its source file, lookups ignoring case, unknown names, and the
// style sheet's references to other assets.
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

// The configuration each test starts from: the embedded handler mapped to mod_embedded, and a MIME
// type for every extension the assets use. TypeWithoutMimeEntryIsEmpty overwrites it with one that
// lacks png.
const char config[] = "[handlers]\n"
                      "embedded = mod_embedded\n"
                      "[mime_types]\n"
                      "gif = image/gif\n"
                      "png = image/png\n"
                      "css = text/css\n"
                      "js = application/javascript\n";

// Reads an asset straight from the source tree in binary mode. A missing file reads as "", because
// the stream then yields nothing.
std::string asset_file(const std::string &name)
{
    std::ifstream in(source_path("src/modules/embedded/assets/" + name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class EmbeddedAssets : public ::testing::Test {
protected:
    // Runs before each test, so that serve finds the configuration in the installation directory
    // it passes with -b.
    void SetUp() override { install.write("cx_voduzo.conf", config); }

    // The name is pasted into the path unescaped, so "" asks for "/embedded/" and "x/screen.css"
    // asks for a two-component path.
    Response get(const std::string &name, const std::string &method = "GET")
    {
        return serve(install, method + " /embedded/" + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }

    Installation install;
};

TEST_F(EmbeddedAssets, EveryAssetServedAsBuilt)
{
    // Each asset is paired with the Content-type that the configuration maps its extension to.
    struct Asset {
        const char *name;
        const char *type;
    } assets[] = {
        {"body-bg.gif", "image/gif"},
        {"green.png", "image/png"},
        {"ie6.css", "text/css"},
        {"ie7.css", "text/css"},
        {"info.png", "image/png"},
        {"main.js", "application/javascript"},
        {"menu-tab.gif", "image/gif"},
        {"menu-tab-left.gif", "image/gif"},
        {"pipe.gif", "image/gif"},
        {"red.png", "image/png"},
        {"reset.css", "text/css"},
        {"screen.css", "text/css"},
        {"shadow-bottom.gif", "image/gif"},
        {"cx-logo.gif", "image/gif"},
        {"cx-logo.png", "image/png"},
        {"yellow.png", "image/png"},
        {"ajax-loader.gif", "image/gif"},
        {"favicon.png", "image/png"},
    };
    for (const Asset &asset : assets) {
        // Tags every failure with the asset's name, since all the assets share one test.
        SCOPED_TRACE(asset.name);
        std::string file = asset_file(asset.name);
        // An empty read means the source file was not found, so stop before comparing the answer
        // with nothing.
        ASSERT_FALSE(file.empty());
        Response r = get(asset.name);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-type"), asset.type);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(file.size()));
        // EXPECT_TRUE rather than EXPECT_EQ keeps binary bodies out of the failure message.
        EXPECT_TRUE(r.body == file) << "body differs from the asset file";
        std::string type = asset.type;
        if (type == "image/gif") {
            // Besides matching the file, the body must start with the format's own signature, so a
            // wrong file on both sides still fails.
            EXPECT_EQ(r.body.substr(0, 6), "GIF89a");
        } else if (type == "image/png") {
            // The eight-byte PNG signature, built with an explicit length.
            EXPECT_EQ(r.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        }
    }
}

TEST_F(EmbeddedAssets, NamesIgnoreCaseAndHeadHasNoBody)
{
    Response r = get("SCREEN.CSS");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == asset_file("screen.css"));

    // Mixed case again, now with HEAD: Content-Length still gives the full size of the file while
    // the body stays empty.
    r = get("Cx-Logo.Gif", "HEAD");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(asset_file("cx-logo.gif").size()));
    EXPECT_EQ(r.body, "");
}

TEST_F(EmbeddedAssets, UnknownNamesAreNotFound)
{
    // A second component is ignored: x/screen.css asks for "x".
    for (const char *name : {"logo.jpg", "", "x/screen.css", "screen.css.bak"}) {
        SCOPED_TRACE(name);
        Response r = get(name);
        // The name in the message is the part before the first '/'. For example, "x/screen.css"
        // gives "x", and "" gives "" because find returns npos and substr then takes everything.
        std::string wanted = std::string(name).substr(0, std::string(name).find('/'));
        std::string message = "mod_embedded.c Cannot locate resource at " + wanted;
        EXPECT_EQ(r.status, 404);
        // The message must appear twice: in the page's h2, with a space before </h2>, and as a
        // whole log line after " - ".
        EXPECT_NE(r.body.find("<h2>" + message + " </h2>"), std::string::npos) << r.body;
        EXPECT_NE(install.log().find(" - " + message + "\n"), std::string::npos);
    }
}

TEST_F(EmbeddedAssets, TypeWithoutMimeEntryIsEmpty)
{
    // Replaces the configuration from SetUp with one that has no png entry. The image is still
    // served, but its Content-type value is empty.
    install.write("cx_voduzo.conf", "[handlers]\nembedded = mod_embedded\n[mime_types]\ncss = text/css\n");
    Response r = get("green.png");
    EXPECT_EQ(r.status, 200);
    // Searches the raw head rather than calling header(), because header() returns "" both for an
    // empty header and for a missing one.
    EXPECT_NE(r.head.find("\r\nContent-type: \r\n"), std::string::npos) << r.head;
    EXPECT_TRUE(r.body == asset_file("green.png"));
}

// Every url(/embedded/...) of the style sheets names an asset that is
// served, and screen.css brings reset.css in first.
TEST_F(EmbeddedAssets, StyleSheetReferencesResolve)
{
    std::string screen = asset_file("screen.css");
    EXPECT_NE(screen.find("@import url(/embedded/reset.css);"), std::string::npos);
    std::set<std::string> names;
    // Captures the name inside each url(/embedded/...), up to the closing parenthesis.
    std::regex reference("url\\(/embedded/([^)]+)\\)");
    for (const char *sheet : {"screen.css", "ie6.css", "ie7.css"}) {
        std::string text = asset_file(sheet);
        for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    // The set holds each name once, so every shipped image must be referenced by at least one of
    // the three sheets.
    for (const char *image : {"body-bg.gif", "menu-tab.gif", "menu-tab-left.gif", "pipe.gif", "shadow-bottom.gif",
                              "info.png", "green.png", "yellow.png", "red.png"})
        EXPECT_EQ(names.count(image), 1u) << image << " is not used by screen.css";
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // Every referenced name, reset.css included, must be served. HEAD is enough because only
        // the status is checked.
        EXPECT_EQ(get(name, "HEAD").status, 200);
    }
}

} // namespace

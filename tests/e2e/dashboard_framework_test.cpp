// SPDX-License-Identifier: Apache-2.0
// The dashboard's pages end to end: which tab a query shows, the answer's
// headers, the limit on form bodies, escaping of outside values, and the
// documentation tab's database section.
#include "dashboard_site.h"

#include <gtest/gtest.h>

namespace {

TEST(DashboardPages, QueryChoosesTheTab)
{
    DashboardSite site;
    struct Case {
        const char *query;
        const char *title;
    } cases[] = {
        {"", "Status"},
        {"tab=status", "Status"},
        {"tab=Security", "Status"},   // values compare with their case
        {"TAB=security", "Security"}, // names without
        {"tab=docs", "Documentation"},
        {"tab=database", "Database"},
        {"tab=apps&tab=docs", "Applications"}, // the first of a name wins
        {"tab=%64ocs", "Documentation"},
        {"tab=nonsense", "Status"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        Response r = site.get(c.query);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(page_title(r), std::string("Corvex Application Server: ") + c.title);
        // A built-in icon, so that a browser does not ask for /favicon.ico,
        // and a layout for the screen's own width.
        EXPECT_NE(r.body.find("<link rel=\"icon\" type=\"image/png\" href=\"/embedded/favicon.png\" />"),
                  std::string::npos);
        EXPECT_NE(r.body.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"),
                  std::string::npos);
    }
}

TEST(DashboardPages, AnswerIsUncachedUtf8Html)
{
    DashboardSite site;
    Response r = site.get("tab=docs");
    EXPECT_EQ(r.header("Content-type"), "text/html; charset=UTF-8");
    EXPECT_EQ(r.header("Pragma"), "no-cache");
    EXPECT_EQ(r.header("Cache-Control"), "post-check=0, pre-check=0");
    EXPECT_EQ(r.header("Expires"), "Mon, 26 Jul 1997 05:00:00 GMT");
    EXPECT_NE(r.body.find("<a href=\"/config?tab=docs\" class=\"active\">"), std::string::npos);
    EXPECT_NE(r.body.find("</html>"), std::string::npos);
}

TEST(DashboardPages, FormBodyOver64KiBIsRefused)
{
    DashboardSite site;
    std::string small(64 * 1024, 'a');
    EXPECT_EQ(site.post("tab=security", small).status, 200);
    Response r = site.post("tab=security", small + "a");
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(page_title(r), "The request is too large (413)");
}

TEST(DashboardPages, OutsideValuesAreEscaped)
{
    DashboardSite site;
    site.fake_platform();
    site.install.write("core/FAKE/dbconfig.html", "<input name=\"dbbinary\" value=\"[DBBINARY]\" />"
                                                  "<input name=\"dbaccount\" value=\"[DBACCOUNT]\" />");
    // A value from the configuration, and one that names another tag.
    site.configure("dbType = FAKE\ndbBinary = '\"><script>alert(1)</script>'\ndbAccount = \"[DBPASSWORD]\"\n"
                   "dbPassword = secret\n");
    Response r = site.get("tab=database");
    EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(r.body.find("value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos);
    EXPECT_NE(r.body.find("name=\"dbaccount\" value=\"&#91;DBPASSWORD]\""), std::string::npos);

    // A handler name from the configuration on the status page.
    DashboardSite named("[handlers]\n<b>x</b> = mod_static\n");
    Response status = named.get("");
    EXPECT_NE(status.body.find("config<br>dbc<br>static<br>&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
}

TEST(DashboardPages, DocsShowThePlatformsParameters)
{
    DashboardSite site;
    const std::string default_item = "<li id=\"database_required\"><h3 class=\"docs_sub_item\">Required Parameters";
    struct Case {
        const char *settings;
        const char *dbdoc; // nullptr: no file
        bool shows_default;
    } cases[] = {
        {"", nullptr, true},
        {"dbType = FAKE\n", nullptr, true},
        {"dbType = FAKE\n", "", true},
        {"dbType = FAKE\n", "<li>FAKE [DBBINARY] parameters</li>", false},
        {"dbType = ..\n", nullptr, true},
    };
    site.install.write("dbdoc.html", "<li>outside core</li>");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings + std::string(c.dbdoc ? c.dbdoc : "(none)"));
        std::remove(site.install.path("core/FAKE/dbdoc.html").c_str());
        if (c.dbdoc)
            site.install.write("core/FAKE/dbdoc.html", c.dbdoc);
        site.configure(c.settings);
        Response r = site.get("tab=docs");
        EXPECT_EQ(r.body.find(default_item) != std::string::npos, c.shows_default);
        EXPECT_EQ(r.body.find("<li>FAKE [DBBINARY] parameters</li>") != std::string::npos, !c.shows_default);
        EXPECT_EQ(r.body.find("outside core"), std::string::npos);
        EXPECT_EQ(r.body.find("[DBDOC]"), std::string::npos);
    }
}

} // namespace

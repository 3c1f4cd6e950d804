// SPDX-License-Identifier: Apache-2.0
// An administrator's first session with the LOCAL platform, end to end
// through the real program, cxlocaldb and the shipped LOCAL platform
// files: log in, choose LOCAL, save its parameters, install the dashboard
// software, see it reported, change the password and log in with it.
#include "dashboard_site.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Reads a shipped file from the source tree whole and unchanged, so the installation gets the same
// bytes the product ships; a file that cannot be opened yields an empty string.
std::string source_file(const std::string &relative)
{
    std::ifstream in(source_path(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LocalPlatformSession, SetUpInstallAndChangePassword)
{
    // This site asks for Basic credentials taken from the included file, so every request below
    // must carry the admin header or get 401.
    DashboardSite site("[config]\nAuthType = Basic\n%include_config \"admin_password.conf\"\n");
    // The starting account lives in the included file, which is the file the password change at
    // the end of the session rewrites.
    site.install.write("config/admin_password.conf", "[config]\nAuthUsername = admin\nAuthPassword = start\n", 0600);
    // The four shipped LOCAL files are copied in, so the session runs against the real platform
    // definition and not the test's FAKE one.
    for (const char *file : {"platform.conf", "dbconfig.html", "dbhelp.html", "dbdoc.html"})
        site.install.write(std::string("core/LOCAL/") + file, source_file(std::string("install/core/LOCAL/") + file));
    const std::string admin_start = credentials("YWKszX05a0TmdeE="); // admin:start
    const std::string origin = "Origin: http://dash\r\n";
    // Every form carries the same-site Origin before the credentials, because forms from another
    // origin change nothing.
    auto post = [&](const std::string &query, const std::string &body, const std::string &auth) {
        return site.post(query, body, origin + auth);
    };

    EXPECT_EQ(site.get("").status, 401);
    Response status = site.get("", admin_start);
    ASSERT_EQ(status.status, 200);
    // Before a platform is chosen, the row is yellow (not set up) rather than red.
    EXPECT_NE(status.body.find("<th>Database Configured:</th><td class=\"yellow\">"), std::string::npos);

    Response chosen = post("tab=database", "feature=database_platform&submit_form=true&dbtype=LOCAL", admin_start);
    EXPECT_NE(chosen.body.find("<option value=\"LOCAL\" selected>"), std::string::npos);
    EXPECT_NE(chosen.body.find("name=\"dbbinary\" value=\"/usr/local/cxvoduzo/bin/cxlocaldb\""), std::string::npos);
    EXPECT_EQ(site.dbc_file(), "[dbc]\n"); // choosing only shows the platform's form

    // cxlocaldb is expected to be built beside the program under test, so its path is taken from
    // the program's directory.
    std::string cxlocaldb = std::filesystem::path(program_path()).parent_path() / "cxlocaldb";
    std::string account = site.install.path("localdb");
    // Saves the LOCAL parameters: the real cxlocaldb as the binary and an account directory inside
    // the installation. The paths go into the body unencoded.
    Response setup = post("tab=database",
                          "feature=database_setup&submit_form=true&dbtype=LOCAL&dbbinary=" + cxlocaldb +
                              "&dbacctpath=" + account + "&dbenvvars=&dbfails=3&maxrequest=1024",
                          admin_start);
    EXPECT_NE(setup.body.find("Thank you, your changes have been saved."), std::string::npos);
    // The empty ok_to_install marker means the save passed its checks and the install step is now
    // offered.
    EXPECT_NE(setup.body.find("<div class=\"ok_to_install\"></div>"), std::string::npos);

    // Installs from the shipped LOCAL directory into the same account directory the save named; on
    // failure the whole page is printed.
    Response installed =
        post("tab=database",
             "feature=install_dashboard&submit_form=true&db_package=" + site.install.path("core/LOCAL") +
                 "&dbacctpath=" + account,
             admin_start);
    EXPECT_NE(installed.body.find("Thank you, the dashboard software has been successfully installed."),
              std::string::npos)
        << installed.body;
    // A successful install leaves a programs directory under the account.
    EXPECT_TRUE(std::filesystem::is_directory(account + "/programs"));

    Response healthy = site.get("tab=status", admin_start);
    for (const char *row : {"System Status:", "Database Configured:", "CX Software Installed and Operational:"})
        EXPECT_NE(healthy.body.find(std::string("<th>") + row + "</th><td class=\"green\">"), std::string::npos) << row;

    // "+" decodes to a blank and %3A to a colon, so the stored password holds both characters.
    Response changed = post("tab=security", "pass1=n3w+pass%3Aword&pass2=n3w+pass%3Aword", admin_start);
    EXPECT_NE(changed.body.find("Thank you, your password has been updated."), std::string::npos);
    // The old password stops working at once, with no restart of the site.
    EXPECT_EQ(site.get("", admin_start).status, 401);
    EXPECT_EQ(site.get("", credentials("YWUmqO49kxG7LCGus1C5j66iVA==")).status, 200); // admin:n3w pass:word
}

} // namespace

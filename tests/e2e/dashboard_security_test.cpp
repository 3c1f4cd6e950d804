// SPDX-License-Identifier: Apache-2.0
// The security tab end to end: the password form's messages, the hash it
// stores and the log-in it makes possible, and the forms that must change
// nothing (GET, another site, fields outside the body, line breaks).
#include "dashboard_site.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <vector>

namespace {

// A site that demands Basic credentials from the included file, used to prove that a saved hash
// logs in.
const char protected_config[] = "[config]\nAuthType = Basic\n%include_config \"admin_password.conf\"\n";
// The file as it is before any save; tests compare the whole file against it byte for byte to tell
// whether a save wrote.
const char old_file[] =
    "; configured by mod_config\n[config]\n  AuthUsername = \"admin\"\n  AuthPassword = \"old\"\n\n";
const char saved[] = "Thank you, your password has been updated.";

// Each test gets a fresh site whose password file starts as old_file with mode 0600.
class SecurityTab : public ::testing::Test {
protected:
    void SetUp() override { site.install.write("config/admin_password.conf", old_file, 0600); }

    // The stored AuthPassword value.
    std::string stored() const
    {
        std::smatch match;
        std::string text = site.install.read("config/admin_password.conf");
        // The value may hold no quote or line break; a file without a quoted AuthPassword line
        // yields "".
        if (!std::regex_search(text, match, std::regex("AuthPassword = \"([^\"\n]*)\"")))
            return "";
        return match[1];
    }

    DashboardSite site;
};

TEST_F(SecurityTab, MessagesForTheTwoFields)
{
    // Each message follows its field's label, which it does not repeat.
    const std::string too_short = "<li data-field=\"pass1\"><b>Admin Password:</b> (Invalid entry, the password must "
                                  "be at least 12 characters long.)</li>";
    const std::string unequal = "<li data-field=\"pass2\"><b>Confirm Password:</b> (Passwords do not match)</li>";
    // 256 bytes is the largest password accepted; too_long goes one byte past it.
    const std::string longest = "tab=security&pass1=" + std::string(256, 'p') + "&pass2=" + std::string(256, 'p');
    const std::string too_long = "tab=security&pass1=" + std::string(257, 'p') + "&pass2=" + std::string(257, 'p');
    // Cases run from no submission at all (empty fields, or a first field alone) to saves.
    // Example: "eleven+char" decodes to 11 characters and is refused, while "twelve+chars" has 12
    // and is saved.
    struct Case {
        const char *body;
        std::vector<std::string> shown; // in this order; none: no message at all
        bool written;
    } cases[] = {
        {"tab=security&pass1=&pass2=", {}, false},
        {"tab=security&pass1=abc&pass2=", {}, false},
        {"tab=security&pass1=long+enough+1&pass2=long+enough+2", {"(Passwords do not match)"}, false},
        {"tab=security&pass1=abc&pass2=abd", {too_short, unequal}, false},
        {"tab=security&pass1=abc%0Ad&pass2=abc%0Ad",
         {"<li data-field=\"pass1\"><b>Admin Password:</b> (Invalid entry, line breaks are not allowed.)</li>"},
         false},
        {"tab=security&pass1=long+enough%0A&pass2=long+enough%0A", {"line breaks are not allowed"}, false},
        {"tab=security&pass1=abc&pass2=abc", {too_short}, false},
        {"tab=security&pass1=eleven+char&pass2=eleven+char", {too_short}, false},
        // Characters are counted, not bytes: seven of two bytes each.
        {"tab=security&pass1=%C3%A4%C3%A4%C3%A4%C3%A4%C3%A4%C3%A4%C3%A4&pass2=%C3%A4%C3%A4%C3%A4%C3%A4%C3%A4%C3%A4%C3%"
         "A4",
         {too_short},
         false},
        {"tab=security&pass1=twelve+chars&pass2=twelve+chars", {saved}, true},
        // The longest password that hashes whole and a browser can send.
        {longest.c_str(), {saved}, true},
        {too_long.c_str(),
         {"<li data-field=\"pass1\"><b>Admin Password:</b> (Invalid entry, the password must be at most 256 bytes "
          "long.)</li>"},
         false},
    };
    // Each case rewrites the old file first, so one case's save cannot change what the next one
    // compares against.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        site.install.write("config/admin_password.conf", old_file, 0600);
        Response r = site.post("tab=security", c.body);
        EXPECT_EQ(r.status, 200);
        // The message placeholder must never reach the page, whatever the case.
        EXPECT_EQ(r.body.find("[PASSFAIL]"), std::string::npos);
        // Expected messages must be found in the listed order: each position must be at or after
        // the one before.
        size_t last = 0;
        for (const std::string &shown : c.shown) {
            size_t at = r.body.find(shown);
            ASSERT_NE(at, std::string::npos) << shown;
            EXPECT_GE(at, last) << shown;
            last = at;
        }
        // With no expected message there must be no status box at all, not an empty one.
        if (c.shown.empty()) {
            EXPECT_EQ(r.body.find("<div class=\"status"), std::string::npos);
        }
        // Whether the save wrote is judged only by whether the file differs from old_file.
        EXPECT_EQ(site.install.read("config/admin_password.conf") != old_file, c.written);
    }
}

// The rule that a save checks stands beside the field before any save.
TEST_F(SecurityTab, StatesTheLengthRuleBesideThePasswordField)
{
    Response r = site.get("tab=security");
    size_t field = r.body.find("id=\"pass1\"");
    ASSERT_NE(field, std::string::npos);
    // The row is the text from the field up to the next closing div, so the rule must sit within
    // the field's own block.
    std::string row = r.body.substr(field, r.body.find("</div>", field) - field);
    EXPECT_NE(row.find("aria-describedby=\"pass1_rule\""), std::string::npos) << row;
    EXPECT_NE(row.find("<span class=\"help\" id=\"pass1_rule\">The password must be at least 12 characters "
                       "long, and at most 256 bytes long.</span>"),
              std::string::npos)
        << row;
}

// Basic credentials travel with every request: the tab says to use it
// over TLS only.
TEST_F(SecurityTab, SaysToUseTheDashboardOverTlsOnly)
{
    Response r = site.get("tab=security");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Reach the dashboard only over <b>HTTPS</b>"), std::string::npos) << r.body;
}

TEST_F(SecurityTab, StoresAHashThatLogsIn)
{
    // A long password with blanks (sent as "+") and quotes.
    Response r =
        site.post("tab=security", "pass1=correct+horse+%22battery%22+staple&pass2=correct+horse+%22battery%22+staple");
    // Stops the test if the save failed, since every check below reads the written file.
    ASSERT_NE(r.body.find(saved), std::string::npos);
    std::string hash = stored();
    // The stored value must begin with '$'; the plain password must not appear anywhere in the
    // file.
    ASSERT_EQ(hash[0], '$');
    EXPECT_EQ(site.install.read("config/admin_password.conf").find("battery"), std::string::npos);
    struct stat status;
    ASSERT_EQ(stat(site.install.path("config/admin_password.conf").c_str(), &status), 0);
    // A save keeps the password file readable and writable by its owner only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A second, guarded site gets a copy of the written file, so its log-in checks the hash: the
    // full password passes, while a prefix of it and no credentials fail.
    DashboardSite guarded(protected_config);
    guarded.install.write("config/admin_password.conf", site.install.read("config/admin_password.conf"), 0600);
    // admin:correct horse "battery" staple, and admin:correct horse
    EXPECT_EQ(guarded.get("", credentials("YWOmhN91W30ybmMgbWDyw9OtPGTkLuN2kKYgzRIxu9VfjPum")).status, 200);
    EXPECT_EQ(guarded.get("", credentials("YWIxiY52V86uluShmCVgo4VtHP==")).status, 401);
    EXPECT_EQ(guarded.get("").status, 401);

    // Each save has a salt of its own.
    site.post("tab=security", "pass1=correct+horse+%22battery%22+staple&pass2=correct+horse+%22battery%22+staple");
    // Saving the same password again must store a different value.
    EXPECT_NE(stored(), hash);
}

TEST_F(SecurityTab, FileMustExist)
{
    // With the file gone, a save reports the system error with the path and the error text, and it
    // does not create the file.
    std::remove(site.install.path("config/admin_password.conf").c_str());
    Response r = site.post("tab=security", "pass1=long+enough+pw&pass2=long+enough+pw");
    EXPECT_NE(r.body.find("(System Error: " + site.install.path("config/admin_password.conf") +
                          ",No such file or directory)"),
              std::string::npos);
    EXPECT_FALSE(site.install.exists("config/admin_password.conf"));
}

TEST_F(SecurityTab, OnlySameSitePostBodiesChangeIt)
{
    // Capture-free lambdas convert to the plain function pointer, so each case can be a lambda.
    struct Case {
        const char *what;
        Response (*send)(const DashboardSite &);
    } cases[] = {
        {"GET", [](const DashboardSite &s) { return s.get("tab=security&pass1=long+enough+pw&pass2=long+enough+pw"); }},
        {"POST with the fields in the URL",
         [](const DashboardSite &s) {
             // The fields travel only in the URL; the body holds just tab, so nothing may be
             // saved.
             return s.post("tab=security&pass1=long+enough+pw&pass2=long+enough+pw", "tab=security");
         }},
        {"foreign Origin",
         [](const DashboardSite &s) {
             return s.post("tab=security", "pass1=long+enough+pw&pass2=long+enough+pw", "Origin: http://evil\r\n");
         }},
        {"Origin null",
         [](const DashboardSite &s) {
             return s.post("tab=security", "pass1=long+enough+pw&pass2=long+enough+pw", "Origin: null\r\n");
         }},
        {"foreign Referer",
         [](const DashboardSite &s) {
             return s.post("tab=security", "pass1=long+enough+pw&pass2=long+enough+pw",
                           "Referer: http://evil/config?tab=security\r\n");
         }},
        {"same Origin, foreign Referer",
         [](const DashboardSite &s) {
             // The Origin matches, but the Referer host only starts with "dash": both headers must
             // agree, and hosts must match whole, not by prefix.
             return s.post("tab=security", "pass1=long+enough+pw&pass2=long+enough+pw",
                           "Origin: http://dash\r\nReferer: http://dash.evil/x\r\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Response r = c.send(site);
        EXPECT_EQ(r.status, 200);
        // A refused form gets the page without any status box and leaves the file exactly as it
        // was.
        EXPECT_EQ(r.body.find("<div class=\"status"), std::string::npos);
        EXPECT_EQ(site.install.read("config/admin_password.conf"), old_file);
    }
    // Without Origin and Referer (a client that is not a browser), and
    // with a Referer of this site, the form is taken.
    EXPECT_NE(site.post("tab=security", "pass1=long+enough+pw&pass2=long+enough+pw", "").body.find(saved),
              std::string::npos);
    // The Referer host is compared without regard to case, so DASH matches the Host header dash.
    EXPECT_NE(site.post("tab=security", "pass1=other+long+pw&pass2=other+long+pw",
                        "Referer: http://DASH/config?tab=security\r\n")
                  .body.find(saved),
              std::string::npos);
}

} // namespace

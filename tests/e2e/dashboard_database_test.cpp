// SPDX-License-Identifier: Apache-2.0
// The database tab end to end with the fake platform: choosing a platform
// writes dbc_database.conf, saving validates and writes the parameters,
// installing runs the platform's commands and checks the report; and the
// requests that must change nothing.
#include "dashboard_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace {

// Request body that picks the FAKE platform through the database_platform feature. Several tests
// post it and then require that dbc_database.conf is unchanged, because choosing a platform only
// shows its form.
const char choose_fake[] = "feature=database_platform&submit_form=true&dbtype=FAKE";
// The page shows this text only after a save has written the file. Tests treat its presence as a
// write and its absence as a refusal.
const char saved[] = "Thank you, your changes have been saved.";

// Each TEST_F gets a fresh fixture, so every test starts from a new installation. SetUp gives the
// FAKE platform defaults and a form template, and the template's placeholders show in the page
// which values were substituted.
class DatabaseTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These are the platform's defaults. dbWorkingDir ends in three slashes, and the first
        // test expects it saved as "/opt/fake", so trailing slashes are stripped on save.
        site.fake_platform("dbPortNum = \"8088\"\nmaxRequest = \"3000\"\ndbFails = \"5\"\ndbVarMode = \"0\"\n"
                           "dbWorkingDir = \"/opt/fake///\"\ndbAccount = \"ACC\"\ndbEnvVars = \"TERM=vt100\"\n");
        // Each placeholder follows a fixed word such as binary=, logto=, prompt= or package=. This
        // lets tests find the substituted value with a plain string search.
        site.install.write("core/FAKE/dbconfig.html",
                           "<form id=\"fake\">[DBINSTALL] binary=[DBBINARY] "
                           "logto=[DMB_LOGTO] prompt=[DMB_PROMPT] package=[DB_PACKAGE]</form>");
        // The help snippet has a unique id, so a test can check that choosing FAKE shows the
        // platform's help.
        site.install.write("core/FAKE/dbhelp.html", "<div id=\"fake_help\">help</div>");
    }

    // These are [dbc] settings that make FAKE the saved platform, with the fake program as its
    // binary. Tests pass them to site.configure and then compare dbc_file() with "[dbc]\n" plus
    // this text to prove a request wrote nothing.
    std::string configured() const
    {
        // dbCommand is single-quoted so that its inner double quotes survive. dbRequired names
        // dbBinary, so a save without a program is refused.
        return "dbType = FAKE\ndbBinary = " + site.install.path("fakedb") +
               "\ndbCommand = '\"[DBBINARY]\" \"[DBCMDLINE]\"'\ndbRequired = dbBinary\n";
    }

    // One installation per test. Within a test, loops call configure before each case to reset
    // [dbc], because a successful case would otherwise change what the next case starts from.
    DashboardSite site;
};

// Choosing shows the platform's form with its defaults and writes
// nothing; saving it writes them.
TEST_F(DatabaseTab, ChoosingAPlatformShowsItsDefaultsSavingWritesThem)
{
    // Nothing is configured yet, so the page can only show FAKE's defaults.
    Response r = site.post("tab=database", choose_fake);
    // A file of just the section header means the choice wrote no setting.
    EXPECT_EQ(site.dbc_file(), "[dbc]\n");
    EXPECT_NE(r.body.find("<option value=\"FAKE\" selected>Fake database</option>"), std::string::npos);
    EXPECT_NE(r.body.find("<div id=\"fake_help\">help</div>"), std::string::npos);
    // binary= is filled with the fake program's path although no setting names it, so the value
    // comes from the platform's defaults.
    EXPECT_NE(r.body.find("<form id=\"fake\">  binary=" + site.install.path("fakedb")), std::string::npos);
    // The hidden field carries the chosen platform into the database_setup form, so the following
    // save knows which platform it is for.
    EXPECT_NE(r.body.find("<input type=\"hidden\" name=\"dbtype\" value=\"FAKE\" form=\"database_setup\" />"),
              std::string::npos);
    // Choosing is not a save, so neither a success nor an error panel may appear.
    EXPECT_EQ(r.body.find("<div class=\"status"), std::string::npos);

    // With no platform configured yet, saving needs no confirmation.
    Response saved_page = site.post("tab=database", "feature=database_setup&submit_form=true&dbtype=FAKE&dbbinary=" +
                                                        site.install.path("fakedb"));
    // Saving is checked by the success text here and by the exact file content below.
    EXPECT_NE(saved_page.body.find(saved), std::string::npos);
    // The written file starts with a marker comment and aligns the keys in one column. dbCommand's
    // inner quotes are written raw inside the outer quotes, and cTypeIsStart is added although it
    // was not sent. The file ends with an empty line.
    EXPECT_EQ(site.dbc_file(), "; configured by mod_config\n"
                               "[dbc]\n"
                               "  dbType       = \"FAKE\"\n"
                               "  dbCommand    = \"\"[DBBINARY]\" \"[DBCMDLINE]\"\"\n"
                               "  dbAccount    = \"ACC\"\n"
                               "  dbBinary     = \"" +
                                   site.install.path("fakedb") +
                                   "\"\n"
                                   "  dbWorkingDir = \"/opt/fake\"\n"
                                   "  maxRequest   = \"3000\"\n"
                                   "  dbFails      = \"5\"\n"
                                   "  dbRequired   = \"dbBinary\"\n"
                                   "  dbEnvVars    = \"TERM=vt100\"\n"
                                   "  cTypeIsStart = \"true\"\n"
                                   "\n");
    // stat must succeed, so the save created the file at config/dbc_database.conf.
    struct stat status;
    ASSERT_EQ(stat(site.install.path("config/dbc_database.conf").c_str(), &status), 0);
    // Owner read and write only. The file can hold dbPassword, as SavingWritesTheForm shows.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The file it wrote is read back as the configured platform.
    Response again = site.get("tab=database");
    // A plain GET must find FAKE selected, which proves the loader reads the format the save
    // wrote.
    EXPECT_NE(again.body.find("<option value=\"FAKE\" selected>"), std::string::npos);
}

// Choosing a platform shows the saved values only when that platform is the saved one. Otherwise
// it shows the platform's defaults.
TEST_F(DatabaseTab, ChoosingShowsSavedValuesOfTheSamePlatformDefaultsOfAnother)
{
    struct Case {
        std::string configured;
        std::string shown;
    } cases[] = {
        {"dbType = FAKE\ndbBinary = /custom/db\n", "binary=/custom/db "},
        {"dbType = OTHER\ndbBinary = /custom/db\n", "binary=" + site.install.path("fakedb") + " "},
    };
    // Each case sets its own [dbc] first, so the two cases cannot affect each other.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configured);
        site.configure(c.configured);
        Response r = site.post("tab=database", choose_fake);
        EXPECT_NE(r.body.find(c.shown), std::string::npos);
        // Even with settings present, choosing leaves the file exactly as configure wrote it.
        EXPECT_EQ(site.dbc_file(), "[dbc]\n" + c.configured);
    }
}

// Saving another platform than the configured one switches only with the
// confirmation that names it; until then the page asks for it.
TEST_F(DatabaseTab, SwitchingPlatformsNeedsTheConfirmation)
{
    // A minimal second platform. /bin/true exists and runs, so a save naming it can only be held
    // back by the missing confirmation.
    site.install.write("core/LOCAL/platform.conf", "[db_platform]\ndbBinary = \"/bin/true\"\n"
                                                   "dbRequired = \"dbBinary\"\ndbCommand = \"true\"\n");
    // This save names LOCAL while FAKE is saved, and it carries no confirm_platform field.
    const std::string save_local = "feature=database_setup&submit_form=true&dbtype=LOCAL&dbbinary=/bin/true";
    // fields is appended to save_local; switched tells whether dbType must become LOCAL.
    struct Case {
        std::string fields;
        bool switched;
    } cases[] = {
        {"", false},
        {"&confirm_platform=", false},
        {"&confirm_platform=FAKE", false},
        {"&confirm_platform=local", false},
        {"&confirm_platform=LOCAL", true},
    };
    // Only the exact value LOCAL switches. An empty value, the other platform's name and the
    // lowercase spelling all leave FAKE, so the comparison is case-sensitive.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        // Reset to FAKE each time, because the last case succeeds and would otherwise leave LOCAL
        // saved.
        site.configure(configured());
        Response r = site.post("tab=database", save_local + c.fields);
        // Either the file names LOCAL, or it is byte for byte what configure wrote; no partial
        // write is allowed.
        EXPECT_EQ(site.dbc_file().find("dbType       = \"LOCAL\"") != std::string::npos, c.switched);
        EXPECT_EQ(site.dbc_file() == "[dbc]\n" + configured(), !c.switched);
        EXPECT_EQ(r.body.find(saved) != std::string::npos, c.switched);
        // The confirmation button submits confirm_platform=LOCAL, the one value that completes the
        // switch. It must show exactly when the switch has not happened.
        EXPECT_EQ(r.body.find("<button type=\"submit\" form=\"database_setup\" name=\"confirm_platform\" "
                              "value=\"LOCAL\">") != std::string::npos,
                  !c.switched);
    }
    // The configured platform saves without one.
    site.configure(configured());
    // With FAKE both saved and sent, no confirmation is needed.
    EXPECT_NE(site.post("tab=database",
                        "feature=database_setup&submit_form=true&dbtype=FAKE&dbbinary=" + site.install.path("fakedb"))
                  .body.find(saved),
              std::string::npos);
}

// Every case here must leave [dbc] empty, answer 200 and show no status panel.
TEST_F(DatabaseTab, RequestsThatWriteNothing)
{
    // A platform directory with a form but no platform.conf.
    site.install.write("core/EMPTY/dbconfig.html", "<p>empty platform form</p>");
    // These files sit at the installation root, outside core/. If a dbtype such as ".." reached
    // them, "outside core" would appear in the page.
    site.install.write("platform.conf", "[db_platform]\ndbBinary = /outside\n");
    site.install.write("dbconfig.html", "<p>outside core</p>");
    // send is a lambda without captures, so it converts to this function pointer.
    struct Case {
        const char *what;
        Response (*send)(const DashboardSite &);
        const char *page_shows;
    } cases[] = {
        {"no platform chosen",
         [](const DashboardSite &s) {
             // An empty dbtype leaves the placeholder option selected.
             return s.post("tab=database", "feature=database_platform&submit_form=true&dbtype=");
         },
         "<option value=\"\" selected>(select a platform)</option>"},
        {"platform without platform.conf",
         [](const DashboardSite &s) {
             // A platform without platform.conf still shows its form, but nothing is written.
             return s.post("tab=database", "feature=database_platform&submit_form=true&dbtype=EMPTY");
         },
         "<p>empty platform form</p>"},
        {"name that leaves core/",
         [](const DashboardSite &s) {
             // ".." is not accepted as a platform. The list still offers FAKE, unselected.
             return s.post("tab=database", "feature=database_platform&submit_form=true&dbtype=..");
         },
         "<option value=\"FAKE\">"},
        {"name with a slash",
         [](const DashboardSite &s) {
             // %2F decodes to a slash. A name containing one is refused in the same way as "..".
             return s.post("tab=database", "feature=database_platform&submit_form=true&dbtype=FAKE%2F..%2F..");
         },
         "<option value=\"FAKE\">"},
        {"GET", [](const DashboardSite &s) { return s.get(std::string("tab=database&") + choose_fake); },
         "<option value=\"\" selected>"},
        {"another site",
         [](const DashboardSite &s) { return s.post("tab=database", choose_fake, "Origin: https://evil\r\n"); },
         "<option value=\"\" selected>"},
        {"setup by GET",
         [](const DashboardSite &s) {
             // The setup feature sent by GET must not save.
             return s.get("tab=database&feature=database_setup&submit_form=true&dbbinary=/x");
         },
         "<option value=\"\" selected>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Response r = c.send(site);
        // Refused requests still render the page rather than an error status.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(site.dbc_file(), "[dbc]\n");
        EXPECT_NE(r.body.find(c.page_shows), std::string::npos);
        EXPECT_EQ(r.body.find("outside core"), std::string::npos);
        // No panel at all, not even an error one, for any of these requests.
        EXPECT_EQ(r.body.find("<div class=\"status"), std::string::npos);
    }
}

// Range limits are inclusive: dbfails accepts 1 to 999 and maxrequest accepts 128 to 8192. The
// cases test one past each end and each end itself.
TEST_F(DatabaseTab, SavingValidatesTheParameters)
{
    // FAKE is saved with dbRequired = dbBinary, so every save below needs a program.
    site.configure(configured());
    // A working program is always sent, so any refusal comes from the appended fields.
    const std::string form = "feature=database_setup&submit_form=true&dbbinary=" + site.install.path("fakedb");
    struct Case {
        std::string fields;
        std::string shown;
    } cases[] = {
        // The panel shows the messages escaped, each after its field's label.
        {"&dbfails=0", "(Invalid entry, this parameter must be between 1 and 999.)"},
        {"&dbfails=1000", "(Invalid entry, this parameter must be between 1 and 999.)"},
        {"&maxrequest=127", "(Invalid entry, this parameter must be between 128 and 8192.)"},
        {"&maxrequest=8193", "(Invalid entry, this parameter must be between 128 and 8192.)"},
        {"&dbusername=a%0D%0AdbType+%3D+X", "(Invalid entry, line breaks are not allowed.)"},
        // A line longer than the loader reads would come back as two lines.
        {"&dbvme=" + std::string(1005, 'A') + "dbFails%3D7",
         "(Invalid entry, this parameter must be at most 1004 characters long.)"},
        {"&dbenvvars=E%3D" + std::string(1021, 'E'),
         "(Invalid entry, this parameter must be at most 1004 characters long.)"},
        {"&dbvme=" + std::string(1004, 'A'), saved},
        {"&dbfails=1&maxrequest=128", saved},
        {"&dbfails=999&maxrequest=8192", saved},
    };
    // The %0D%0A case tries to add a "dbType = X" line to the file. The 1005-character dbvme case
    // ends in "dbFails=7" for the same reason; 1004 characters is the largest length accepted.
    for (const Case &c : cases) {
        // The trace is cut to 60 characters because some fields are over a thousand long.
        SCOPED_TRACE(c.fields.substr(0, 60));
        site.configure(configured());
        Response r = site.post("tab=database", form + c.fields);
        EXPECT_NE(r.body.find(c.shown), std::string::npos);
        // A case is a save exactly when its expected text is the success text.
        bool ok = c.shown == saved;
        EXPECT_EQ(r.body.find("<div class=\"ok_to_install\"></div>") != std::string::npos, ok);
        // Only a written file starts with the marker comment, so its absence proves a refusal
        // wrote nothing.
        EXPECT_EQ(site.dbc_file().find("; configured by mod_config") != std::string::npos, ok);
    }

    // An empty dbbinary fails dbRequired. The message names both the parameter and the platform.
    Response missing = site.post("tab=database", "feature=database_setup&submit_form=true&dbbinary=");
    EXPECT_NE(missing.body.find("(Required parameter dbBinary for platform FAKE is missing.)"), std::string::npos);
}

// Sent fields are written, normalised on the way, and fields that are not sent keep their saved
// values.
TEST_F(DatabaseTab, SavingWritesTheForm)
{
    // dbAccount is saved as OLD and not sent, to show that the save keeps it.
    site.configure(configured() + "dbAccount = OLD\n");
    // The name contains a space and the file is created executable, so the program check passes.
    std::string program = site.install.write("my db", "#!/bin/sh\n", 0755);
    std::string sent = program;
    // Form encoding sends spaces as '+'. The check below needs the path decoded back with its
    // space.
    std::replace(sent.begin(), sent.end(), ' ', '+');
    // Trailing slashes on both directories and a quote inside the password test how values are
    // normalised.
    Response r = site.post("tab=database", "feature=database_setup&submit_form=true&dbbinary=" + sent +
                                               "&dbworkingdir=%2Fopt%2Fdb%2F%2F%2F&dbacctpath=/acct/&dbpassword=p%22w"
                                               "&dbportnum=9000&maxrequest=1024&dbfails=3");
    ASSERT_NE(r.body.find(saved), std::string::npos);
    std::string file = site.dbc_file();
    EXPECT_NE(file.find("  dbBinary     = \"" + program + "\"\n"), std::string::npos);
    EXPECT_NE(file.find("  dbWorkingDir = \"/opt/db\"\n"), std::string::npos);
    // A single trailing slash is removed as well, so "/acct/" becomes "/acct".
    EXPECT_NE(file.find("  dbAcctPath   = \"/acct\"\n"), std::string::npos);
    // The quote is written unescaped inside the outer quotes.
    EXPECT_NE(file.find("  dbPassword   = \"p\"w\"\n"), std::string::npos);
    EXPECT_NE(file.find("  dbPortNum    = \"9000\"\n"), std::string::npos);
    EXPECT_NE(file.find("  dbAccount    = \"OLD\"\n"), std::string::npos); // not sent: kept
    // Neither key appears in the file, although both were sent with values inside their ranges.
    EXPECT_EQ(file.find("maxRequest"), std::string::npos);
    EXPECT_EQ(file.find("dbFails"), std::string::npos);
    // The next request reads back exactly what was saved.
    Response shown = site.get("tab=database");
    // The next page shows the path with its space, as saved.
    EXPECT_NE(shown.body.find("binary=" + program + " "), std::string::npos);
}

// Every failed field at once, in the order of the platform's form, each
// beside its label; the segment size shown is the connector's default.
TEST_F(DatabaseTab, SavingReportsEveryFailedField)
{
    // The program's input has id "prog", so its label is found through the id, while the panel
    // item is keyed by the input's name, dbbinary.
    site.install.write("core/FAKE/dbconfig.html",
                       "<form id=\"database_setup\">"
                       "<label for=\"maxrequest\">Segment Size:</label><input id=\"maxrequest\" name=\"maxrequest\" "
                       "value=\"[MAXREQUEST]\" />"
                       "<label for=\"dbfails\">DB Retrys:</label><input id=\"dbfails\" name=\"dbfails\" />"
                       "<label for=\"prog\">Database Program:</label><input name=\"dbbinary\" id=\"prog\" />"
                       "<label for=\"dbusername\">User Name:</label><input id=\"dbusername\" name=\"dbusername\" />"
                       "</form>");
    // The platform is reinstalled without SetUp's defaults. The next check expects 1024 rather
    // than SetUp's 3000.
    site.fake_platform();
    // Two required parameters, quoted as a comma list. dbAccount is not in this form.
    site.configure("dbType = FAKE\ndbRequired = \"dbBinary,dbAccount\"\n");
    EXPECT_NE(site.get("tab=database").body.find("value=\"1024\""), std::string::npos);

    // Six faults in one save: two empty required fields, a line feed, two numbers out of range and
    // an overlong dbvme.
    Response r = site.post("tab=database", "feature=database_setup&submit_form=true&dbbinary=&dbaccount="
                                           "&dbusername=a%0Ab&dbfails=0&maxrequest=99999&dbvme=" +
                                               std::string(1010, 'V'));
    // These are in the form's order, followed by the fields the form lacks, which are labelled
    // with their own names.
    const char *const shown[] = {
        "<li data-field=\"maxrequest\"><b>Segment Size:</b> (Invalid entry, this parameter must be between 128 and "
        "8192.)</li>",
        "<li data-field=\"dbfails\"><b>DB Retrys:</b> (Invalid entry, this parameter must be between 1 and 999.)</li>",
        "<li data-field=\"dbbinary\"><b>Database Program:</b> (Required parameter dbBinary for platform FAKE is "
        "missing.)</li>",
        "<li data-field=\"dbusername\"><b>User Name:</b> (Invalid entry, line breaks are not allowed.)</li>",
        // Not in this form: named by the field, after the form's.
        "<li data-field=\"dbaccount\"><b>dbaccount:</b> (Required parameter dbAccount for platform FAKE is "
        "missing.)</li>",
        "<li data-field=\"dbvme\"><b>dbvme:</b> (Invalid entry, this parameter must be at most 1004 characters "
        "long.)</li>",
    };
    // Each item must come after the previous one. A missing item is reported but does not move the
    // mark, so the order of the others is still checked.
    size_t last = 0;
    for (const char *item : shown) {
        size_t at = r.body.find(item);
        EXPECT_NE(at, std::string::npos) << item;
        if (at != std::string::npos) {
            EXPECT_GT(at, last) << item;
            last = at;
        }
    }
    // Not even the valid fields of a refused save are written.
    EXPECT_EQ(site.dbc_file(), "[dbc]\ndbType = FAKE\ndbRequired = \"dbBinary,dbAccount\"\n");
}

// A form with the labels of the fields that a save checks.
const char checked_form[] =
    "<form id=\"database_setup\">"
    "<label for=\"dbbinary\">Database Program:</label><input id=\"dbbinary\" name=\"dbbinary\" />"
    "<label for=\"dbacctpath\">Account Directory:</label><input id=\"dbacctpath\" name=\"dbacctpath\" />"
    "<label for=\"dbenvvars\">Environment:</label><input id=\"dbenvvars\" name=\"dbenvvars\" />"
    "<label for=\"dbportnum\">Port:</label><input id=\"dbportnum\" name=\"dbportnum\" value=\"[DBPORTNUM]\" />"
    "<label for=\"dbfails\">DB Retrys:</label><input id=\"dbfails\" name=\"dbfails\" value=\"[DBFAILS]\" />"
    "<label for=\"maxrequest\">Segment Size:</label><input id=\"maxrequest\" name=\"maxrequest\" "
    "value=\"[MAXREQUEST]\" />"
    "</form>[DBINSTALL]";

// What would make every request fail is refused like any other entry:
// beside its label, and nothing is written. A number field shows back
// what was typed.
TEST_F(DatabaseTab, SavingRefusesWhatWouldBreakEveryRequest)
{
    // checked_form has a label for each field these checks use, so each message appears beside its
    // label.
    site.install.write("core/FAKE/dbconfig.html", checked_form);
    // This file is written without the 0755 mode used for the program elsewhere, so the expected
    // message is that it cannot be executed.
    std::string plain = site.install.write("plain", "not a program\n");
    const std::string form = "feature=database_setup&submit_form=true";
    // item is empty for a case that must save. shown_value, when set, is the text that must appear
    // back in its input.
    struct Case {
        std::string fields;
        std::string item; // the panel's item; empty: saved
        // This defaults to empty, and then the field's shown value is not checked.
        std::string shown_value = "";
    } cases[] = {
        {"&dbbinary=/nonexistent/db",
         "<li data-field=\"dbbinary\"><b>Database Program:</b> (the database program could not be found: "
         "/nonexistent/db)</li>"},
        {"&dbbinary=" + plain, "<li data-field=\"dbbinary\"><b>Database Program:</b> (the database program cannot be "
                               "executed: " +
                                   plain + ")</li>"},
        {"&dbbinary=" + site.install.path("core"),
         "<li data-field=\"dbbinary\"><b>Database Program:</b> (the database program cannot be executed: " +
             site.install.path("core") + ")</li>"},
        {"&dbacctpath=localdb",
         "<li data-field=\"dbacctpath\"><b>Account Directory:</b> (the account directory must be a full path on the "
         "server, starting with &quot;/&quot;: localdb)</li>"},
        {"&dbenvvars=TERM%3Dvt100,LANG",
         "<li data-field=\"dbenvvars\"><b>Environment:</b> (the environment entry &quot;LANG&quot; is not a name, "
         "&quot;=&quot; and a value)</li>"},
        {"&dbenvvars=%3Dx", "<li data-field=\"dbenvvars\"><b>Environment:</b> (the environment entry &quot;=x&quot; "
                            "is not a name, &quot;=&quot; and a value)</li>"},
        {"&dbfails=abc",
         "<li data-field=\"dbfails\"><b>DB Retrys:</b> (Invalid entry, this parameter must be a number between 1 and "
         "999.)</li>",
         "value=\"abc\""},
        {"&maxrequest=2k",
         "<li data-field=\"maxrequest\"><b>Segment Size:</b> (Invalid entry, this parameter must be "
         "a number between 128 and 8192.)</li>",
         "value=\"2k\""},
        {"&dbportnum=99999999999",
         "<li data-field=\"dbportnum\"><b>Port:</b> (Invalid entry, this parameter must be a number between 1 and "
         "65535.)</li>",
         "value=\"99999999999\""},
        {"&dbportnum=0",
         "<li data-field=\"dbportnum\"><b>Port:</b> (Invalid entry, this parameter must be between 1 "
         "and 65535.)</li>",
         "value=\"0\""},
        {"&dbacctpath=/acct&dbenvvars=A%3D1,,B%3D&dbfails=+7+", "", "value=\" 7 \""},
    };
    // Non-numbers and overflowing numbers get the "a number between" message, while "0" gets the
    // plain range message. "A=1,,B=" shows that an empty entry and an empty value are both
    // accepted.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        site.configure(configured());
        // A working program is added unless the case sends its own, so only the field under test
        // can fail.
        std::string program =
            c.fields.find("&dbbinary=") == std::string::npos ? "&dbbinary=" + site.install.path("fakedb") : "";
        Response r = site.post("tab=database", form + program + c.fields);
        bool refused = !c.item.empty();
        if (refused) {
            EXPECT_NE(r.body.find(c.item), std::string::npos) << r.body;
            // A refusal leaves the file exactly as configured.
            EXPECT_EQ(site.dbc_file(), "[dbc]\n" + configured());
        } else {
            EXPECT_NE(r.body.find(saved), std::string::npos) << r.body;
        }
        EXPECT_EQ(r.body.find(saved) != std::string::npos, !refused);
        // The install form shows only when the save succeeded.
        EXPECT_EQ(r.body.find("<div class=\"ok_to_install\"></div>") != std::string::npos, !refused);
        if (!c.shown_value.empty()) {
            EXPECT_NE(r.body.find(c.shown_value), std::string::npos);
        }
    }
    // The last case saved " 7 ". It was shown back untrimmed, but it was written trimmed.
    EXPECT_NE(site.dbc_file().find("  dbFails      = \"7\"\n"), std::string::npos);

    // All at once, in the form's order.
    site.configure(configured());
    // All four fields are wrong and sent in a different order from the form's. The panel must
    // follow the form.
    Response all = site.post("tab=database", "feature=database_setup&submit_form=true&dbfails=x&dbenvvars=X"
                                             "&dbacctpath=a&dbbinary=b");
    size_t last = 0;
    // This is the order of checked_form's labels, not the order of the request.
    for (const char *field : {"dbbinary", "dbacctpath", "dbenvvars", "dbfails"}) {
        size_t at = all.body.find("<li data-field=\"" + std::string(field) + "\">");
        ASSERT_NE(at, std::string::npos) << field;
        EXPECT_GT(at, last) << field;
        last = at;
    }
    // Four refusals at once still write nothing.
    EXPECT_EQ(site.dbc_file(), "[dbc]\n" + configured());
}

// The label that a shipped form gives the field `name`, or empty when the
// form has no such field.
std::string shipped_label(const std::string &form, const std::string &name)
{
    // For example, with name "dbbinary" and the form text <label for="dbbinary">Database
    // Program:</label>, this returns "Database Program:".
    std::string open = "<label for=\"" + name + "\">";
    size_t at = form.find(open);
    if (at == std::string::npos)
        return "";
    at += open.size();
    // If no "</label>" follows, find gives npos, and substr then takes the rest of the form.
    return form.substr(at, form.find("</label>", at) - at);
}

// Every shipped platform whose form has a program, account directory or
// environment field refuses a value there that would break its requests,
// beside the label its form gives the field; OpenInsight, which runs no
// program of the server's, saves without one.
TEST_F(DatabaseTab, ShippedPlatformsRefuseWhatWouldBreakTheirRequests)
{
    // The fake program exists and runs, so it passes the program check on every platform.
    const std::string fakedb = site.install.path("fakedb");
    struct Field {
        std::string name, value, message;
    } const fields[] = {
        {"dbbinary", "/nonexistent/db", "the database program could not be found: /nonexistent/db"},
        {"dbacctpath", "account",
         "the account directory must be a full path on the server, starting with "
         "&quot;/&quot;: account"},
        {"dbenvvars", "TERM", "the environment entry &quot;TERM&quot; is not a name, &quot;=&quot; and a value"},
    };
    int refused = 0;
    // The shipped platform directories. Each one's files are copied from the source tree into this
    // installation.
    for (const char *platform : {"D3", "LOCAL", "OI", "UNIVERSE"}) {
        SCOPED_TRACE(platform);
        std::string form;
        for (const char *file : {"platform.conf", "dbconfig.html", "dbhelp.html"}) {
            // source_path points at the shipped files. ASSERT_FALSE stops the test if one is
            // missing or empty.
            std::ifstream shipped(source_path("install/core/" + std::string(platform) + "/" + file));
            std::string text((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(text.empty()) << file;
            site.install.write("core/" + std::string(platform) + "/" + file, text);
            // The form is kept so that labels can be looked up below.
            if (std::string(file) == "dbconfig.html")
                form = text;
        }
        // Valid values for the fields the form has, the program one that runs here.
        std::string valid = "feature=database_setup&submit_form=true";
        // A field is sent only if the platform's form has it.
        if (!shipped_label(form, "dbbinary").empty())
            valid += "&dbbinary=" + fakedb;
        if (!shipped_label(form, "dbacctpath").empty())
            valid += "&dbacctpath=/srv/account";
        // Only dbType is saved, so each platform's own platform.conf supplies the rest.
        const std::string settings = "dbType = " + std::string(platform) + "\n";
        site.configure(settings);
        // A valid save must succeed first, so a refusal below can only come from the bad field.
        EXPECT_NE(site.post("tab=database", valid).body.find(saved), std::string::npos);
        for (const Field &field : fields) {
            std::string label = shipped_label(form, field.name);
            if (label.empty())
                continue;
            SCOPED_TRACE(field.name);
            site.configure(settings);
            // The bad value comes before valid, which may repeat the same field with a good value.
            // The refusal required below therefore means the first occurrence of a repeated field
            // is the one used.
            Response r = site.post("tab=database", "feature=database_setup&submit_form=true&" + field.name + "=" +
                                                       field.value + "&" + valid);
            EXPECT_NE(
                r.body.find("<li data-field=\"" + field.name + "\"><b>" + label + "</b> (" + field.message + ")</li>"),
                std::string::npos)
                << r.body;
            // The refused save leaves only the settings that configure wrote.
            EXPECT_EQ(site.dbc_file(), "[dbc]\n" + settings);
            // The number of refusals is counted so the total can be checked against the expected
            // number of fields.
            refused++;
        }
    }
    // D3: program, environment; LOCAL and UNIVERSE: all three; OI: environment.
    EXPECT_EQ(refused, 2 + 3 + 1 + 3);
}

// The installation form shows whenever the platform on the page is the
// one saved; not for one chosen but not saved, nor beside refused entries.
TEST_F(DatabaseTab, InstallFormShowsWheneverThePlatformIsSaved)
{
    // The LOCAL platform is saveable, so a switch to it can succeed once confirmed.
    site.install.write("core/LOCAL/platform.conf", "[db_platform]\ndbBinary = \"/bin/true\"\n"
                                                   "dbRequired = \"dbBinary\"\ndbCommand = \"true\"\n");
    const std::string fakedb = site.install.path("fakedb");
    struct Case {
        const char *what;
        std::string settings; // of [dbc]
        // An empty body makes the case a GET instead of a post.
        std::string body;     // posted; empty: a GET
        bool shown;
    } cases[] = {
        {"nothing saved", "", "", false},
        {"nothing saved, a platform chosen", "", choose_fake, false},
        {"the saved platform", configured(), "", true},
        {"the saved platform chosen again", configured(), choose_fake, true},
        {"another platform chosen", "dbType = LOCAL\ndbBinary = /bin/true\ndbRequired = dbBinary\n", choose_fake,
         false},
        {"a save refused", configured(), "feature=database_setup&submit_form=true&dbbinary=/nonexistent", false},
        {"a save", configured(), "feature=database_setup&submit_form=true&dbbinary=" + fakedb, true},
        {"a switch waiting for its confirmation", configured(),
         "feature=database_setup&submit_form=true&dbtype=LOCAL&dbbinary=/bin/true", false},
        {"a switch saved", configured(),
         "feature=database_setup&submit_form=true&dbtype=LOCAL&dbbinary=/bin/true&confirm_platform=LOCAL", true},
    };
    // LOCAL's form is installed so that the saved-switch case can render LOCAL's form.
    site.install.write("core/LOCAL/dbconfig.html", "<form id=\"local\">[DBINSTALL]</form>");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty string leaves [dbc] with nothing saved.
        site.configure(c.settings);
        Response r = c.body.empty() ? site.get("tab=database") : site.post("tab=database", c.body);
        // The install marker must show only when the platform on the page is the saved one and the
        // request refused nothing.
        EXPECT_EQ(r.body.find("<div class=\"ok_to_install\"></div>") != std::string::npos, c.shown);
    }
}

// Adds install commands that append to the file "ran", so tests can tell which commands ran. There
// is no install_command3.
class InstallDashboard : public DatabaseTab {
protected:
    void SetUp() override
    {
        DatabaseTab::SetUp();
        std::string ran = site.install.path("ran");
        // Commands 1, 2 and 4 are defined. Command 1 echoes two placeholders, and command 2 prints
        // markup to test escaping.
        site.fake_platform("dm_acct_name = \"acct\"\n"
                           "install_command1 = 'echo \"one [DM_ACCT_NAME] [DM_USERNAME]\"; echo one >> \"" +
                           ran +
                           "\"'\n"
                           "install_command2 = 'echo two >> \"" +
                           ran +
                           "\"; echo \"<b>two</b>\"'\n"
                           "install_command4 = 'echo four >> \"" +
                           ran + "\"'\n");
        // FAKE must be saved, because the install form shows only for the saved platform.
        site.configure(configured());
    }

    // db_package ends in a slash, dm_username is dm, and a test can append more fields.
    Response install(const std::string &fields = "")
    {
        return site.post("tab=database", "feature=install_dashboard&submit_form=true&db_package=" +
                                             site.install.path("core/FAKE") + "/&dm_username=dm" + fields);
    }
};

TEST_F(InstallDashboard, RunsCommandsUpToTheFirstMissingOne)
{
    // report sets the installer report. Its INSTALLER-VERSION shows in the success message.
    site.report("INSTALLER-VERSION: 2.5\n");
    Response r = install();
    // Command 4 never runs, because the run stops at the missing command 3.
    EXPECT_EQ(site.install.read("ran"), "one\ntwo\n");
    EXPECT_NE(r.body.find("<div class=\"status green\"> <p>Thank you, the dashboard software has been successfully "
                          "installed.<br><b>(Version: 2.5)</b></p></div>"),
              std::string::npos);
    EXPECT_NE(r.body.find("<div class=\"results\"><h3>Results</h3>"), std::string::npos);
    // [DM_ACCT_NAME] takes dm_acct_name, which is acct, and [DM_USERNAME] takes the posted dm.
    EXPECT_NE(r.body.find("one acct dm<br>"), std::string::npos);
    // Command output is HTML-escaped in the results.
    EXPECT_NE(r.body.find("&lt;b&gt;two&lt;/b&gt;<br>"), std::string::npos);
    EXPECT_NE(r.body.find("<div class=\"ok_to_install\"></div>"), std::string::npos);
    // prompt=SELECTED marks the prompt option as selected when no dm_behavior is sent.
    EXPECT_NE(r.body.find("prompt=SELECTED"), std::string::npos);
    // The package was sent with a trailing slash but is shown without one.
    EXPECT_NE(r.body.find("package=" + site.install.path("core/FAKE") + "<"), std::string::npos);
}

TEST_F(InstallDashboard, LogtoLeavesTheAccountNameOut)
{
    site.report("INSTALLER-VERSION: 2.5\n");
    // With logto, [DM_ACCT_NAME] is empty, which leaves two spaces in "one  dm".
    Response r = install("&dm_behavior=logto");
    EXPECT_NE(r.body.find("one  dm<br>"), std::string::npos);
    EXPECT_NE(r.body.find("logto=SELECTED prompt= "), std::string::npos);
}

// The commands run with the passwords, but the results window shows them
// masked, and output that echoes them masked too; no tab shows them.
TEST_F(InstallDashboard, PasswordsAreNotShown)
{
    // A saved database password, to check that it reaches the command but never the page.
    site.configure(configured() + "dbPassword = \"db-Secret-1\"\n");
    // The command both records the real passwords and echoes them in its output.
    site.fake_platform("install_command1 = 'echo \"[DBPASSWORD] [DM_PASSWORD]\" >> \"" + site.install.path("ran") +
                       "\"; echo \"login [DBPASSWORD] [DM_PASSWORD]\"'\n");
    site.report("INSTALLER-VERSION: 2.5\n");
    Response r = install("&dm_password=dm-Secret-2");
    // The command received both real passwords.
    EXPECT_EQ(site.install.read("ran"), "db-Secret-1 dm-Secret-2\n");
    // Each password shows as eight asterisks, whatever its length, both in the echoed command line
    // and in its output.
    EXPECT_NE(r.body.find("<br>echo &quot;******** ********&quot; &gt;&gt;"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("login ******** ********<br>"), std::string::npos);
    EXPECT_NE(r.body.find("(Version: 2.5)"), std::string::npos);
    for (const char *secret : {"db-Secret-1", "dm-Secret-2"})
        EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
    // Every tab is rendered after the install, and none of them may contain the saved password.
    for (const char *tab : {"status", "database", "apps", "security", "docs"})
        EXPECT_EQ(site.get(std::string("tab=") + tab).body.find("db-Secret-1"), std::string::npos) << tab;
}

// Masking lengthens a line; a line with no room left is cut rather than
// shown with the password in it.
TEST_F(InstallDashboard, PasswordsInFullLinesAreNotShown)
{
    // The output line is 1016 zeros, a space and the password.
    site.fake_platform("install_command1 = 'echo \"$(printf %01016d 0) [DM_PASSWORD]\"'\n");
    site.report("INSTALLER-VERSION: 2.5\n");
    Response r = install("&dm_password=pw-7");
    // Only part of the mask fits before the cut, and the password itself never appears.
    EXPECT_NE(r.body.find("0000000000 ****"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("pw-7"), std::string::npos);
}

TEST_F(InstallDashboard, FailuresShowInThePanel)
{
    // This report has no INSTALLER-VERSION line, so the install counts as failed.
    site.report("APP: a,1,a\n");
    Response r = install();
    // The commands still ran before the report was checked.
    EXPECT_EQ(site.install.read("ran"), "one\ntwo\n");
    EXPECT_NE(r.body.find("(Unknown error, see the results window for more information.)"), std::string::npos);
    EXPECT_NE(r.body.find("one acct dm<br>"), std::string::npos);

    // The platform now needs a file under [DB_PACKAGE] that does not exist.
    site.fake_platform("install_files = \"[DB_PACKAGE]/software.tar\"\ninstall_command1 = 'echo ran >> \"" +
                       site.install.path("ran") + "\"'\n");
    Response missing = install();
    // The missing file is named with the package path, without the trailing slash.
    EXPECT_NE(missing.body.find("(File required for software installation is missing or cannot be accessed: &quot;" +
                                site.install.path("core/FAKE") + "/software.tar&quot;; error code 2.)"),
              std::string::npos);
    // "ran" is unchanged from the first install, so a missing file stops the install before any
    // command runs.
    EXPECT_EQ(site.install.read("ran"), "one\ntwo\n");
}

} // namespace

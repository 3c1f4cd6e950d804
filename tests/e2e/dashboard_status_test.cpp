// SPDX-License-Identifier: Apache-2.0
// The status tab end to end: the lights and texts for each state of the
// database configuration and of the database's CXAPPS.STATUS report.
#include "dashboard_site.h"

#include <gtest/gtest.h>

namespace {

// The class of the status cell of row `label`.
std::string light(const Response &r, const std::string &label)
{
    // Finds the row whose cell has a class attribute and returns that attribute's value up to its
    // closing quote; "(no row)" if the label or a classed cell is absent.
    std::string row = "<th>" + label + "</th><td class=\"";
    size_t at = r.body.find(row);
    if (at == std::string::npos)
        return "(no row)";
    at += row.size();
    return r.body.substr(at, r.body.find('"', at) - at);
}

std::string cell(const Response &r, const std::string &label)
{
    // Matches only a cell with no attributes, so a lit row reads as "(no row)" here.
    std::string row = "<th>" + label + "</th><td>";
    size_t at = r.body.find(row);
    if (at == std::string::npos)
        return "(no row)";
    at += row.size();
    return r.body.substr(at, r.body.find("</td>", at) - at);
}

// Returns the text after the first `open` up to the next `close`, or the rest of the text when
// `close` is absent; "" when `open` is absent.
std::string between(const std::string &text, const std::string &open, const std::string &close)
{
    size_t at = text.find(open);
    if (at == std::string::npos)
        return "";
    at += open.size();
    return text.substr(at, text.find(close, at) - at);
}

// What the status cell of row `label` says: its word, the reason beside
// it and the tab its link leads to, joined by " | ".
std::string said(const Response &r, const std::string &label)
{
    std::string content = between(r.body, "<th>" + label + "</th><td class=\"", "</td>");
    // Skips the class value and the closing `">` to reach the cell's visible text.
    content = content.substr(content.find("\">") + 2);
    // The word ends at the first " <". With no reason and no link after it, the word is the whole
    // content and is returned alone, as "Ok" is.
    std::string word = content.substr(0, content.find(" <"));
    if (word == content)
        return word;
    // For example, a missing program yields "Problem | no database program has been set |
    // database".
    return word + " | " + between(content, "<span class=\"reason\">", "</span>") + " | " +
           between(content, "<a href=\"/config?tab=", "\"");
}

// The installed applications: the rows of their table, or the text shown
// in its place.
std::string installed_apps(const Response &r)
{
    // A cell holding a table gives the rows of its tbody; otherwise it gives the text itself, such
    // as "No Applications Installed".
    std::string content = between(r.body, "<th>Installed Applications:</th><td>", "</td></tr>\n");
    if (content.find("<table") == std::string::npos)
        return content;
    return between(r.body, "<tbody>", "</tbody>");
}

// The tabs that the next steps lead to, or the text shown when none is left.
std::string next_steps(const Response &r)
{
    std::string steps = between(r.body, "<div id=\"next_steps\">", "</div>");
    std::string tabs;
    for (size_t at = 0; (at = steps.find("href=\"/config?tab=", at)) != std::string::npos;) {
        // 18 is the length of the text `href="/config?tab=`, so `at` lands on the tab name.
        at += 18;
        tabs += (tabs.empty() ? "" : " ") + steps.substr(at, steps.find('"', at) - at);
    }
    // With no link left, the paragraph's text is returned instead.
    return tabs.empty() ? between(steps, "<p>", "</p>") : tabs;
}

TEST(StatusTab, LightsAndTexts)
{
    // One site serves every case; each case rewrites the settings and the report before its
    // request, so the status is worked out afresh.
    DashboardSite site;
    std::string fakedb = site.install.path("fakedb");
    // A file that is not a program, for the case where the binary exists but cannot be executed.
    std::string plain_file = site.install.write("plain", "not a program\n");
    // `found` has type, binary and command but no dbRequired; `configured` adds it.
    std::string found = "dbType = FAKE\ndbBinary = " + fakedb + "\ndbCommand = '\"[DBBINARY]\" \"[DBCMDLINE]\"'\n";
    std::string configured = found + "dbRequired = dbBinary\n";
    const std::string not_chosen = "Not set up | no database platform has been chosen | database";
    const std::string not_configured = "Not set up | the database is not configured yet | database";
    const std::string no_version =
        "Problem | the database did not report the dashboard software (no INSTALLER-VERSION from CXAPPS.STATUS) | "
        "database";
    // The third column comes from the third APP field; an APP line with two fields leaves it
    // empty, as b shows in the installed case.
    const std::string row_a = "<tr><td>a</td><td align=center>1.0</td><td align=center>a</td></tr>";
    // Per case: the three lights, the version and applications cells, the three said texts and the
    // next-step tabs. In the installed case the quotes around '2.1' are dropped and the OTHER line
    // is ignored.
    struct Case {
        const char *what;
        std::string settings;
        std::string report;
        const char *system, *config, *soft;
        std::string version, apps;
        std::string system_said, config_said, soft_said, steps;
    } cases[] = {
        // Nothing chosen yet is not a problem.
        {"no database", "", "", "yellow", "yellow", "yellow", "Database not configured", "Database not configured",
         not_chosen, not_chosen, not_configured, "database security apps"},
        {"program missing", "dbType = FAKE\ndbBinary = /nonexistent/<db>\n", "", "red", "red", "yellow",
         "Database not configured", "Database not configured",
         "Problem | the database program could not be found: /nonexistent/&lt;db&gt; | database",
         "Problem | the database program could not be found: /nonexistent/&lt;db&gt; | database", not_configured,
         "database security apps"},
        {"no program", "dbType = FAKE\n", "", "red", "red", "yellow", "Database not configured",
         "Database not configured", "Problem | no database program has been set | database",
         "Problem | no database program has been set | database", not_configured, "database security apps"},
        {"required parameter missing", found + "dbRequired = dbBinary,dbAcctPath\n", "", "red", "red", "yellow",
         "Database not configured", "Database not configured",
         "Problem | Required parameter dbAcctPath for platform FAKE is missing. | database",
         "Problem | Required parameter dbAcctPath for platform FAKE is missing. | database", not_configured,
         "database security apps"},
        {"empty required list", "dbType = FAKE\ndbBinary = " + fakedb + "\ndbCommand = x\n", "", "red", "red", "yellow",
         "Database not configured", "Database not configured",
         "Problem | the platform names no required parameters (dbRequired) | database",
         "Problem | the platform names no required parameters (dbRequired) | database", not_configured,
         "database security apps"},
        {"no template", "dbType = FAKE\ndbBinary = " + fakedb + "\ndbRequired = dbBinary\n", "INSTALLER-VERSION: 2.1\n",
         "red", "green", "red", "Configuration or System problem", "Configuration or System problem",
         "Problem | the database command could not be prepared (dbCommand) | database", "Ok",
         "Problem | the database command could not be prepared (dbCommand) | database", "database security apps"},
        // The checks that a save on the database tab makes.
        {"program not runnable",
         "dbType = FAKE\ndbBinary = " + plain_file +
             "\ndbCommand = '\"[DBBINARY]\" \"[DBCMDLINE]\"'\ndbRequired = dbBinary\n",
         "INSTALLER-VERSION: 2.1\n", "red", "red", "yellow", "Database not configured", "Database not configured",
         "Problem | the database program cannot be executed: " + plain_file + " | database",
         "Problem | the database program cannot be executed: " + plain_file + " | database", not_configured,
         "database security apps"},
        {"relative account directory", configured + "dbAcctPath = acct\n", "INSTALLER-VERSION: 2.1\n", "red", "red",
         "yellow", "Database not configured", "Database not configured",
         "Problem | the account directory must be a full path on the server, starting with &quot;/&quot;: acct | "
         "database",
         "Problem | the account directory must be a full path on the server, starting with &quot;/&quot;: acct | "
         "database",
         not_configured, "database security apps"},
        {"environment entry without =", configured + "dbEnvVars = \"A=1,B\"\n", "INSTALLER-VERSION: 2.1\n", "red",
         "red", "yellow", "Database not configured", "Database not configured",
         "Problem | the environment entry &quot;B&quot; is not a name, &quot;=&quot; and a value | database",
         "Problem | the environment entry &quot;B&quot; is not a name, &quot;=&quot; and a value | database",
         not_configured, "database security apps"},
        {"installed", configured, "INSTALLER-VERSION: '2.1'\nAPP: a,1.0,a\nOTHER: x\nAPP: b,2.0\n", "green", "green",
         "green", "2.1", row_a + "<tr><td>b</td><td align=center>2.0</td><td align=center></td></tr>", "Ok", "Ok", "Ok",
         "security"},
        {"no applications", configured, "INSTALLER-VERSION: 2.1\n", "green", "green", "green", "2.1",
         "No Applications Installed", "Ok", "Ok", "Ok", "security apps"},
        {"applications only", configured, "APP: a,1.0,a\n", "red", "green", "red", "Configuration or System problem",
         "Configuration or System problem", no_version, "Ok", no_version, "database security apps"},
        {"report escaped", configured, "INSTALLER-VERSION: <i>3</i>\nAPP: <script>x</script>,[PASSFAIL]\n", "green",
         "green", "green", "&lt;i&gt;3&lt;/i&gt;",
         "<tr><td>&lt;script&gt;x&lt;/script&gt;</td><td align=center>&#91;PASSFAIL]</td><td align=center></td></tr>",
         "Ok", "Ok", "Ok", "security"},
    };
    // Settings and report are both written before the page is asked for, because the page runs the
    // status query while it is built.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        site.configure(c.settings);
        site.report(c.report);
        Response r = site.get("tab=status");
        EXPECT_EQ(light(r, "System Status:"), c.system);
        // Server Installed is green and Ok in every case, whatever the database state.
        EXPECT_EQ(light(r, "Server Installed:"), "green");
        EXPECT_EQ(light(r, "Database Configured:"), c.config);
        EXPECT_EQ(light(r, "CX Software Installed and Operational:"), c.soft);
        EXPECT_EQ(cell(r, "Application Installer Version:"), c.version);
        EXPECT_EQ(installed_apps(r), c.apps);
        EXPECT_EQ(said(r, "System Status:"), c.system_said);
        EXPECT_EQ(said(r, "Server Installed:"), "Ok");
        EXPECT_EQ(said(r, "Database Configured:"), c.config_said);
        EXPECT_EQ(said(r, "CX Software Installed and Operational:"), c.soft_said);
        EXPECT_EQ(next_steps(r), c.steps);
    }
    // The first call the fake program ever got was the status query, with no other arguments.
    EXPECT_EQ(site.install.read("fakedb.calls").find("CXAPPS.STATUS\n"), 0u);
}

// With the password set and applications installed, nothing is left to do.
TEST(StatusTab, NothingLeftToDo)
{
    // A password in [config] removes the security step from next_steps; the request carries the
    // matching credentials.
    DashboardSite site("[config]\nAuthUsername = admin\nAuthPassword = start\n");
    site.configure("dbType = FAKE\ndbBinary = " + site.install.path("fakedb") +
                   "\ndbCommand = '\"[DBBINARY]\" \"[DBCMDLINE]\"'\ndbRequired = dbBinary\n");
    site.report("INSTALLER-VERSION: 2.1\nAPP: a,1.0,a\n");
    Response r = site.get("", credentials("YWKszX05a0TmdeE=")); // admin:start
    EXPECT_EQ(said(r, "System Status:"), "Ok");
    EXPECT_EQ(next_steps(r), "Nothing is left to do: the server is set up and has its applications.");
}

TEST(StatusTab, ServerFacts)
{
    DashboardSite site;
    Response r = site.get("");
    // The version string is checked exactly.
    EXPECT_EQ(cell(r, "Server Version:"), "1.6.3.8071");
    EXPECT_EQ(cell(r, "Configured Handlers:"), "config<br>dbc<br>static");
    EXPECT_EQ(cell(r, "Default Handler:"), "static");
    EXPECT_EQ(cell(r, "Default Resource:"), "index.html");
    // Only the start is checked: "mod_static<br>" is 14 characters, so mod_static must come first
    // in the list.
    EXPECT_EQ(cell(r, "Included Modules:").substr(0, 14), "mod_static<br>");
    EXPECT_EQ(cell(r, "Configuration Warnings:"), "None");
    // With no platform chosen, the status page starts no database program.
    EXPECT_FALSE(site.install.exists("fakedb.calls")); // not configured: nothing runs
}

// A key of a handler's section that no module of the handler reads (a
// misspelt one, say) is served with all the same, and shown and logged.
TEST(StatusTab, UnknownHandlerKeysAreShown)
{
    // Directroy is misspelt and `<b>x</b>` is no known key, so both are warned about. DefaultMime
    // and the empty AuthPassword raise no warning. Section names show in capitals, with "["
    // written as &#91; and the key escaped.
    DashboardSite site("[static]\nDirectroy = files\nDefaultMime = text/plain\n[config]\n<b>x</b> = 1\n"
                       "AuthPassword = \n");
    Response r = site.get("");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(cell(r, "Configuration Warnings:"),
              "unknown setting &quot;Directroy&quot; in section &#91;STATIC]: module mod_static does not read it<br>"
              "unknown setting &quot;&lt;b&gt;x&lt;/b&gt;&quot; in section &#91;CONFIG]: module mod_config does not "
              "read it");
    // The log gets the same warning unescaped.
    EXPECT_NE(site.install.log().find("unknown setting \"Directroy\" in section [STATIC]: module mod_static does "
                                      "not read it"),
              std::string::npos);
}

TEST(StatusTab, LateReportLineEndsTheReading)
{
    // The command waits for the file "late", which the test writes only after the page has come
    // back; timeout 60 bounds the wait if it never comes.
    DashboardSite site;
    // The line comes only once the page is out (or after a minute).
    site.configure("dbType = FAKE\ndbBinary = " + site.install.path("fakedb") +
                   "\ndbCommand = 'timeout 60 sh -c \"until test -e " + site.install.path("late") +
                   "; do sleep 0.1; done\"; echo INSTALLER-VERSION: 2.1'\ndbRequired = dbBinary\n");
    Response r = site.get("");
    // Writing the file lets the waiting command finish, so nothing is left running after the test.
    site.install.write("late", "");
    // The page came back without the version line, so the late line was never read and the
    // software row is red.
    EXPECT_EQ(light(r, "CX Software Installed and Operational:"), "red");
    EXPECT_EQ(cell(r, "Application Installer Version:"), "Configuration or System problem");
}

} // namespace

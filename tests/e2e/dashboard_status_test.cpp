// The status tab end to end: the lights and texts for each state of the
// database configuration and of the database's CXAPPS.STATUS report.
#include "dashboard_site.h"

#include <gtest/gtest.h>

namespace {

// The class of the status cell of row `label`.
std::string light(const Response &r, const std::string &label)
{
    std::string row = "<th>" + label + "</th><td class=\"";
    size_t at = r.body.find(row);
    if (at == std::string::npos)
        return "(no row)";
    at += row.size();
    return r.body.substr(at, r.body.find('"', at) - at);
}

std::string cell(const Response &r, const std::string &label)
{
    std::string row = "<th>" + label + "</th><td>";
    size_t at = r.body.find(row);
    if (at == std::string::npos)
        return "(no row)";
    at += row.size();
    return r.body.substr(at, r.body.find("</td>", at) - at);
}

TEST(StatusTab, LightsAndTexts)
{
    DashboardSite site;
    std::string fakedb = site.install.path("fakedb");
    std::string found = "dbType = FAKE\ndbBinary = " + fakedb + "\ndbCommand = '\"[DBBINARY]\" \"[DBCMDLINE]\"'\n";
    std::string configured = found + "dbRequired = dbBinary\n";
    struct Case {
        const char *what;
        std::string settings;
        std::string report;
        const char *system, *config, *soft;
        std::string version, apps;
    } cases[] = {
        {"no database", "", "", "red", "yellow", "yellow", "Database not configured", "Database not configured"},
        {"program missing", "dbType = FAKE\ndbBinary = /nonexistent/db\n", "", "red", "red", "yellow",
         "Database not configured", "Database not configured"},
        {"required parameter missing", found + "dbRequired = dbBinary,dbAcctPath\n", "", "red", "red", "yellow",
         "Database not configured", "Database not configured"},
        {"empty required list", "dbType = FAKE\ndbBinary = " + fakedb + "\ndbCommand = x\n", "", "red", "red", "yellow",
         "Database not configured", "Database not configured"},
        {"no template", "dbType = FAKE\ndbBinary = " + fakedb + "\ndbRequired = dbBinary\n", "INSTALLER-VERSION: 2.1\n",
         "red", "green", "red", "Configuration or System problem", "Configuration or System problem"},
        {"installed", configured, "INSTALLER-VERSION: '2.1'\nAPP: a,1.0,a\nOTHER: x\nAPP: b,2.0,b\n", "green", "green",
         "green", "2.1", "a,1.0,a<br>b,2.0,b"},
        {"no applications", configured, "INSTALLER-VERSION: 2.1\n", "green", "green", "green", "2.1", ""},
        {"applications only", configured, "APP: a,1.0,a\n", "red", "green", "red", "Configuration or System problem",
         "Configuration or System problem"},
        {"report escaped", configured, "INSTALLER-VERSION: <i>3</i>\nAPP: <script>x</script>\n", "green", "green",
         "green", "&lt;i&gt;3&lt;/i&gt;", "&lt;script&gt;x&lt;/script&gt;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        site.configure(c.settings);
        site.report(c.report);
        Response r = site.get("tab=status");
        EXPECT_EQ(light(r, "System Status:"), c.system);
        EXPECT_EQ(light(r, "Server Installed:"), "green");
        EXPECT_EQ(light(r, "Database Configured:"), c.config);
        EXPECT_EQ(light(r, "CX Software Installed and Operational:"), c.soft);
        EXPECT_EQ(cell(r, "Application Installer Version:"), c.version);
        EXPECT_EQ(cell(r, "Installed Applications:"), c.apps);
    }
    EXPECT_EQ(site.install.read("fakedb.calls").find("CXAPPS.STATUS\n"), 0u);
}

TEST(StatusTab, ServerFacts)
{
    DashboardSite site;
    Response r = site.get("");
    EXPECT_EQ(cell(r, "Server Version:"), "1.6.3.8071");
    EXPECT_EQ(cell(r, "Configured Handlers:"), "config<br>dbc<br>static");
    EXPECT_EQ(cell(r, "Default Handler:"), "static");
    EXPECT_EQ(cell(r, "Default Resource:"), "index.html");
    EXPECT_EQ(cell(r, "Included Modules:").substr(0, 14), "mod_static<br>");
    EXPECT_FALSE(site.install.exists("fakedb.calls")); // not configured: nothing runs
}

TEST(StatusTab, LateReportLineEndsTheReading)
{
    DashboardSite site;
    // The line comes only once the page is out (or after a minute).
    site.configure("dbType = FAKE\ndbBinary = " + site.install.path("fakedb") +
                   "\ndbCommand = 'timeout 60 sh -c \"until test -e " + site.install.path("late") +
                   "; do sleep 0.1; done\"; echo INSTALLER-VERSION: 2.1'\ndbRequired = dbBinary\n");
    Response r = site.get("");
    site.install.write("late", "");
    EXPECT_EQ(light(r, "CX Software Installed and Operational:"), "red");
    EXPECT_EQ(cell(r, "Application Installer Version:"), "Configuration or System problem");
}

} // namespace

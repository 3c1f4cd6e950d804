// SPDX-License-Identifier: Apache-2.0
// DashboardClients through the real program: the dashboard answers only
// the addresses it names (behind a trusted proxy, the forwarded client),
// refuses the others with 403 before any password is checked, and
// applications answer everyone.
#include "dashboard_site.h"

#include <gtest/gtest.h>

namespace {

// The harness connects from 127.0.0.1.
TEST(DashboardClients, OnlyTheNamedClientsReachTheDashboard)
{
    struct Case {
        const char *config; // the [behavior] lines added
        std::string headers;
        bool allowed;
    } cases[] = {
        {"", "", true},
        {"DashboardClients = 127.0.0.0/8, ::1\n", "", true},
        {"DashboardClients = 127.0.0.1\n", "", true},
        {"DashboardClients = 10.0.0.0/8\n", "", false},
        {"DashboardClients = 2001:db8::/32\n", "", false},
        {"DashboardClients = 127.0.0.0/8 ::1\nTrustedProxies = 127.0.0.1\n", "X-Forwarded-For: 203.0.113.7\r\n", false},
        {"DashboardClients = 203.0.113.0/24\nTrustedProxies = 127.0.0.1\n", "X-Forwarded-For: 203.0.113.7\r\n", true},
        {"DashboardClients = 127.0.0.0/8\n", "X-Forwarded-For: 203.0.113.7\r\n", true},
    };
    for (const Case &c : cases) {
        DashboardSite site(std::string("[static]\nDirectory = static\nDefaultMime = text/plain\n[behavior]\n") +
                           c.config);
        site.install.write("docroot/static/index.html", "welcome\n");
        Response dashboard = site.get("", c.headers);
        EXPECT_EQ(dashboard.status, c.allowed ? 200 : 403) << c.config << c.headers << dashboard.raw;
        EXPECT_EQ(site.install.log().find("Dashboard request from") == std::string::npos, c.allowed)
            << c.config << site.install.log();
        if (!c.allowed) {
            EXPECT_NE(dashboard.body.find("DashboardClients in the [behavior] section of cx_voduzo.conf"),
                      std::string::npos)
                << dashboard.body;
            EXPECT_NE(dashboard.body.find("docs/tls.md"), std::string::npos) << dashboard.body;
        }
        // Applications are not the dashboard's.
        Response page = serve(site.install, "GET /static/index.html HTTP/1.1\r\nHost: dash\r\n" + c.headers + "\r\n");
        EXPECT_EQ(page.status, 200) << c.config << page.raw;
        EXPECT_EQ(page.body, "welcome\n");
    }
}

// A refused client cannot try passwords: it gets 403 whatever it sends,
// and is never asked for credentials. The refusal is one log line.
TEST(DashboardClients, RefusalComesBeforeTheCredentials)
{
    DashboardSite site("[behavior]\nDashboardClients = 192.0.2.0/24\n"
                       "[config]\nAuthType = Basic\nAuthUsername = admin\nAuthPassword = secret\n");
    for (const char *authorization :
         {"", "Authorization: Basic YWRtaW46c2VjcmV0\r\n", "Authorization: Basic YWRtaW46d3Jvbmc=\r\n"}) {
        Response refused = site.get("tab=status", authorization);
        EXPECT_EQ(refused.status, 403) << authorization << refused.raw;
        EXPECT_FALSE(refused.has_header("WWW-Authenticate")) << refused.raw;
    }
    const std::string log = site.install.log();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("Dashboard request from 127.0.0.1 refused", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 3u) << log;

    Response problem = site.get("", "Accept: application/json\r\n");
    EXPECT_EQ(problem.status, 403);
    EXPECT_EQ(problem.header("Content-type"), "application/problem+json");
    EXPECT_NE(problem.body.find("\"title\": \"The dashboard does not answer this address."), std::string::npos)
        << problem.body;
}

} // namespace

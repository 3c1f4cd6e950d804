// SPDX-License-Identifier: Apache-2.0
// The metrics end to end: the counters of the installation's scoreboard
// after known requests (every one counted once, under its configured
// handler, made-up handlers under "other"), the database attempts'
// outcomes, the dashboard's credentials and a metrics handler with a
// password of its own, and a counters file that is damaged or cannot be
// made.
#include "connector_site.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The connector site with the dashboard (admin:secret) and a handler
// given to the metrics alone (monitor:watching).
class MetricsSite : public ConnectorSite {
public:
    MetricsSite()
        : ConnectorSite({}, "[handlers]\nconfig = mod_config\nmetrics = mod_config\n"
                            "[static]\nDirectory = site\nDefaultMime = text/plain\n"
                            "[config]\nAuthType = Basic\nAuthUsername = admin\nAuthPassword = secret\n"
                            "[metrics]\nMetricsOnly = yes\nDefaultResource = metrics\nAuthType = Basic\n"
                            "AuthUsername = monitor\nAuthPassword = watching\n")
    {
        install.write("docroot/site/a.txt", "twelve bytes");
        mkdir(install.path("log").c_str(), 0755);
    }
    Response get(const std::string &target, const std::string &user = "", const std::string &password = "") const
    {
        std::string credentials = user.empty() ? "" : "Authorization: Basic " + base64(user + ":" + password) + "\r\n";
        return serve(install, "GET " + target + " HTTP/1.1\r\nHost: m\r\n" + credentials + "\r\n");
    }
    std::string metrics() const
    {
        Response r = get("/metrics", "monitor", "watching");
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body;
    }
};

// The value of the sample `series` (name and labels as written), -1 when absent.
long long sample(const std::string &text, const std::string &series)
{
    size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos)
        return -1;
    return std::stoll(text.substr(at + series.size() + 2));
}

TEST(Metrics, EveryRequestCountedOnceUnderItsHandler)
{
    MetricsSite site;
    for (int n = 0; n < 5; n++)
        EXPECT_EQ(site.get("/static/a.txt").status, 200);
    for (int n = 0; n < 3; n++)
        EXPECT_EQ(site.get("/static/missing.txt").status, 404);
    for (int n = 0; n < 4; n++) // made-up first segments take no slot
        EXPECT_EQ(site.get("/made-up-" + std::to_string(n) + "/x").status, 404);
    EXPECT_EQ(site.get("/shop/x").status, 200);
    site.script("exit 3\n");
    EXPECT_GE(site.get("/shop/y").status, 500);
    ServeOptions leaving; // a connection left without a byte is no request
    leaving.end_after_request = true;
    EXPECT_EQ(serve(site.install, "", leaving).raw, "");

    const std::string text = site.metrics();
    EXPECT_EQ(sample(text, "cxvoduzo_requests_total{handler=\"static\",code=\"200\"}"), 5) << text;
    EXPECT_EQ(sample(text, "cxvoduzo_requests_total{handler=\"static\",code=\"404\"}"), 3);
    EXPECT_EQ(sample(text, "cxvoduzo_requests_total{handler=\"other\",code=\"404\"}"), 4);
    EXPECT_EQ(sample(text, "cxvoduzo_requests_total{handler=\"other\",code=\"500\"}"), -1);
    EXPECT_EQ(text.find("made-up"), std::string::npos);
    EXPECT_EQ(sample(text, "cxvoduzo_requests_total{handler=\"shop\",code=\"200\"}"), 1);
    EXPECT_GE(sample(text, "cxvoduzo_response_bytes_total{handler=\"static\"}"), 5 * 12);
    EXPECT_EQ(sample(text, "cxvoduzo_request_duration_seconds_count{handler=\"static\"}"), 8);
    EXPECT_EQ(sample(text, "cxvoduzo_request_duration_seconds_bucket{handler=\"static\",le=\"+Inf\"}"), 8);
    EXPECT_EQ(sample(text, "cxvoduzo_database_attempts_total{handler=\"shop\",outcome=\"success\"}"), 1);
    EXPECT_GE(sample(text, "cxvoduzo_database_attempts_total{handler=\"shop\",outcome=\"failed\"}"), 1);
    EXPECT_EQ(sample(text, "cxvoduzo_database_attempts_total{handler=\"shop\",outcome=\"timed_out\"}"), 0);
    EXPECT_NE(text.find("cxvoduzo_build_info{version=\""), std::string::npos);
    EXPECT_GT(sample(text, "process_start_time_seconds"), 0);

    // The scrape itself is counted at its end: the next one sees it.
    const std::string again = site.metrics();
    EXPECT_EQ(sample(again, "cxvoduzo_requests_total{handler=\"metrics\",code=\"200\"}"), 1) << again;
    struct stat status;
    ASSERT_EQ(stat(site.install.path("log/metrics.scoreboard").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(Metrics, CredentialsOfTheDashboardOrOfTheMetricsHandler)
{
    MetricsSite site;
    struct Case {
        std::string target, user, password;
        int status;
    } cases[] = {
        {"/config/metrics", "", "", 401},
        {"/config/metrics", "admin", "wrong", 401},
        {"/config/metrics", "admin", "secret", 200},
        {"/config/metrics", "monitor", "watching", 401}, // the monitor's password opens no dashboard
        {"/metrics", "admin", "secret", 401},
        {"/metrics", "monitor", "watching", 200},
        {"/metrics/metrics", "monitor", "watching", 200},
        {"/metrics?tab=security", "monitor", "watching", 200}, // the resource is still the metrics
        {"/metrics/status", "monitor", "watching", 404},       // and nothing else
        {"/metrics/index.html?tab=activity", "monitor", "watching", 404},
    };
    for (const Case &c : cases) {
        Response r = site.get(c.target, c.user, c.password);
        EXPECT_EQ(r.status, c.status) << c.target << " as " << c.user;
        if (r.status == 200) {
            EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4");
            EXPECT_NE(r.body.find("# TYPE cxvoduzo_requests_total counter"), std::string::npos);
        }
    }
}

TEST(Metrics, DamagedCountersFileStartsFromZero)
{
    MetricsSite site;
    for (int n = 0; n < 3; n++)
        site.get("/static/a.txt");
    site.install.write("log/metrics.scoreboard", std::string(1000, '\x7f'));
    site.get("/static/a.txt");
    const std::string text = site.metrics();
    EXPECT_EQ(sample(text, "cxvoduzo_requests_total{handler=\"static\",code=\"200\"}"), 1) << text;
}

TEST(Metrics, CountersFileThatCannotBeMadeFailsNoRequest)
{
    MetricsSite site;
    ASSERT_EQ(rmdir(site.install.path("log").c_str()), 0);
    site.install.write("log", "a file where the directory should be");
    EXPECT_EQ(site.get("/static/a.txt").status, 200);
    Response metrics = site.get("/metrics", "monitor", "watching");
    EXPECT_EQ(metrics.status, 503);
    EXPECT_NE(site.install.log().find("The metrics scoreboard cannot be opened"), std::string::npos);
}

TEST(Metrics, InstallationWithoutItsLogDirectoryCountsNothingQuietly)
{
    MetricsSite site;
    ASSERT_EQ(rmdir(site.install.path("log").c_str()), 0);
    EXPECT_EQ(site.get("/static/a.txt").status, 200);
    EXPECT_EQ(site.install.log().find("metrics scoreboard"), std::string::npos) << site.install.log();
    EXPECT_EQ(site.get("/metrics", "monitor", "watching").status, 503);
    EXPECT_NE(site.install.log().find("The metrics scoreboard cannot be opened: "), std::string::npos);
}

} // namespace

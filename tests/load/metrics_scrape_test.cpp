// SPDX-License-Identifier: Apache-2.0
// The metrics as a monitoring system sees them: this build installed into
// a throw-away prefix and served through a real xinetd on a loopback
// port, 2,000 requests of a known mix sent 50 at once (static files,
// built-in assets, missing files, made-up handlers), then the metrics
// page read with the monitoring user's own password: every counter equals
// what the clients received, promtool's check finds nothing, and a real
// Prometheus server scraping the page through xinetd answers the same
// counts from its query API.
//
// Skipped ("metrics test skipped: ...") when not root or when xinetd,
// prometheus or promtool is not installed.
#include "harness.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int total_requests = 2000;
constexpr int concurrency = 50;
// How long Prometheus may take to start, scrape and answer: a bound a busy
// machine cannot miss; the test ends as soon as the answers are right.
constexpr int prometheus_deadline_seconds = 120;

const char xinetd_binary[] = "/usr/sbin/xinetd";
const char prometheus_binary[] = "/usr/bin/prometheus";
const char promtool_binary[] = "/usr/bin/promtool";
const char monitor_user[] = "monitor";
const char monitor_password[] = "Scrape-Only-Pass-7";
const char static_file_text[] = "a static file of known length, counted to the byte\n";

// The mix: each kind's requests, the handler they are counted under and
// the status they get.
struct Kind {
    const char *name;
    const char *handler;
    int status;
    int count;
};
const Kind mix[] = {
    {"static file", "static", 200, 800},    {"static index", "static", 200, 300},
    {"embedded css", "embedded", 200, 300}, {"static missing", "static", 404, 350},
    {"made-up handler", "other", 404, 250},
};

std::string request_target(const Kind &kind, int index)
{
    const std::string name = kind.name;
    if (name == "static file")
        return "/static/counted.txt";
    if (name == "static index")
        return "/static/";
    if (name == "embedded css")
        return "/embedded/screen.css";
    if (name == "static missing")
        return "/static/missing-" + std::to_string(index) + ".html";
    return "/made-up-" + std::to_string(index) + "/page"; // a first segment no configuration names
}

// What the clients received, per counter: requests by handler and code,
// body bytes by handler.
struct Ledger {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, long long> requests;
    std::map<std::string, long long> bytes;
    std::vector<std::string> failures;

    void add(const std::string &handler, int status, size_t body)
    {
        std::lock_guard<std::mutex> guard(lock);
        requests[{handler, std::to_string(status)}]++;
        bytes[handler] += (long long)body;
    }
    void fail(const std::string &what)
    {
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back(what);
    }
};

std::string requests_series(const std::string &handler, const std::string &code)
{
    return "cxvoduzo_requests_total{handler=\"" + handler + "\",code=\"" + code + "\"}";
}

std::string bytes_series(const std::string &handler)
{
    return "cxvoduzo_response_bytes_total{handler=\"" + handler + "\"}";
}

// The samples of an exposition text: series (name and labels as written)
// to value. Comment lines are left out.
std::map<std::string, double> samples(const std::string &text)
{
    std::map<std::string, double> found;
    static const std::regex line("([a-zA-Z_:][a-zA-Z0-9_:]*(\\{[^}]*\\})?) ([^ ]+)( [0-9]+)?");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string row = text.substr(at, end - at);
        at = end + 1;
        std::smatch match;
        if (row.empty() || row[0] == '#' || !std::regex_match(row, match, line))
            continue;
        found[match[1]] = std::stod(match[3]);
    }
    return found;
}

std::string percent_encode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += (char)c;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

// A child process that goes with this one even when it is killed, its
// output and errors in `log`.
pid_t start_process(const std::vector<std::string> &args, const std::string &log)
{
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

void stop_process(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
        usleep(100000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

class MetricsScrape : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "metrics test skipped: xinetd must run as root to start the service as user root";
        for (const char *binary : {xinetd_binary, prometheus_binary, promtool_binary})
            if (access(binary, X_OK) != 0)
                GTEST_SKIP() << "metrics test skipped: " << binary
                             << " is not installed (scripts/run-tests.sh installs xinetd and prometheus)";
        signal(SIGPIPE, SIG_IGN);
        inst = root.path("inst");
        install_site();
        if (!HasFatalFailure())
            start_xinetd();
    }

    void TearDown() override
    {
        stop_process(prometheus);
        stop_process(xinetd);
    }

    // This build installed, with a handler that answers only the metrics
    // to the monitoring user, and a static file of known length.
    void install_site()
    {
        RunResult installed = run_binary(CX_CMAKE_COMMAND, {"--install", CX_BUILD_DIR, "--prefix", inst});
        ASSERT_EQ(installed.exit_status, 0) << installed.output;
        std::string config = root.read("inst/cx_voduzo.conf");
        config += "\n[handlers]\nmetrics = \"mod_config\"\n"
                  "[metrics]\nMetricsOnly = \"yes\"\nDefaultResource = \"metrics\"\nAuthType = \"Basic\"\n"
                  "AuthUsername = \"" +
                  std::string(monitor_user) + "\"\nAuthPassword = \"" + monitor_password + "\"\n";
        root.write("inst/cx_voduzo.conf", config);
        root.write("inst/docroot/static/counted.txt", static_file_text);
        root.write("inst/log/.keep", "");
        // Nothing counted before the test's own requests.
        ASSERT_FALSE(root.exists("inst/log/metrics.scoreboard"));
    }

    // The shipped service on a free loopback port, as root, without the
    // load limits that would refuse a test's 50 connections from one address.
    void start_xinetd()
    {
        for (int attempt = 0; attempt < 5; attempt++) {
            port = free_port();
            std::string config = root.write(
                "xinetd.conf",
                "defaults\n{\n}\n" + xinetd_service("cxvoduzo-metrics",
                                                    {"user=root", "-group", "bind=127.0.0.1",
                                                     "port=" + std::to_string(port), "server=" + inst + "/bin/cxvoduzo",
                                                     "server_args=-b " + inst, "instances=500", "per_source=UNLIMITED",
                                                     "cps=100000 1", "log_type=FILE " + root.path("xinetd.log")}));
            std::string global_log = root.write("xinetd-global.log", "");
            xinetd = start_process(
                {xinetd_binary, "-dontfork", "-f", config, "-pidfile", root.path("xinetd.pid"), "-filelog", global_log},
                root.path("xinetd.err"));
            if (wait_for_listener(xinetd, port, [&] {
                    return root.read("xinetd-global.log").find("failed to start") != std::string::npos;
                }))
                return;
            stop_process(xinetd);
        }
        FAIL() << "xinetd did not listen:\n" << root.read("xinetd.err") << root.read("xinetd-global.log");
    }

    // The mix shuffled over `total_requests`, sent by `concurrency`
    // clients at once; every third request asks to close the connection,
    // the others leave it to the server's keep-alive.
    void send_load(Ledger &ledger)
    {
        std::vector<int> schedule;
        for (int kind = 0; kind < (int)(sizeof mix / sizeof mix[0]); kind++)
            schedule.insert(schedule.end(), (size_t)mix[kind].count, kind);
        ASSERT_EQ((int)schedule.size(), total_requests);
        std::mt19937 random(20261213); // a fixed shuffle, so that a run can be repeated
        std::shuffle(schedule.begin(), schedule.end(), random);
        std::atomic<int> next{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < concurrency; c++)
            clients.emplace_back([&] {
                for (int index; (index = next++) < total_requests;) {
                    const Kind &kind = mix[schedule[(size_t)index]];
                    std::string request = "GET " + request_target(kind, index) + " HTTP/1.1\r\nHost: metrics\r\n" +
                                          (index % 3 == 0 ? "Connection: close\r\n" : "") + "\r\n";
                    Response answer = send_request(port, request, 60000);
                    if (answer.status != kind.status)
                        ledger.fail(std::string(kind.name) + ": status " + std::to_string(answer.status) +
                                    ", expected " + std::to_string(kind.status) + ":\n" + answer.raw.substr(0, 300));
                    else
                        ledger.add(kind.handler, answer.status, answer.body.size());
                }
            });
        for (std::thread &client : clients)
            client.join();
    }

    Response scrape()
    {
        return send_request(port,
                            "GET /metrics HTTP/1.1\r\nHost: metrics\r\nConnection: close\r\nAuthorization: Basic " +
                                base64(std::string(monitor_user) + ":" + monitor_password) + "\r\n\r\n");
    }

    // Prometheus on a free loopback port, scraping the service every second
    // with the monitoring user's credentials.
    void start_prometheus()
    {
        root.write("prometheus.yml",
                   "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                   "scrape_configs:\n  - job_name: cxvoduzo\n    metrics_path: /metrics\n"
                   "    basic_auth:\n      username: " +
                       std::string(monitor_user) + "\n      password: " + monitor_password +
                       "\n    static_configs:\n      - targets: [\"127.0.0.1:" + std::to_string(port) + "\"]\n");
        for (int attempt = 0; attempt < 5; attempt++) {
            prometheus_port = free_port();
            prometheus = start_process({prometheus_binary, "--config.file=" + root.path("prometheus.yml"),
                                        "--storage.tsdb.path=" + root.path("tsdb"),
                                        "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
                                       root.path("prometheus.log"));
            if (wait_for_listener(prometheus, prometheus_port, {}, prometheus_deadline_seconds * 1000))
                return;
            stop_process(prometheus);
        }
        FAIL() << "prometheus did not listen:\n" << root.read("prometheus.log");
    }

    // The values of an instant query, one per series found; `answer` keeps
    // the whole answer for a failure's message.
    std::vector<double> query(const std::string &expression, std::string &answer)
    {
        Response r = send_request(prometheus_port, "GET /api/v1/query?query=" + percent_encode(expression) +
                                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        answer = r.raw;
        std::vector<double> values;
        if (r.status != 200 || r.body.find("\"status\":\"success\"") == std::string::npos)
            return values;
        static const std::regex value("\"value\":\\[[0-9.e+]+,\"([^\"]+)\"\\]");
        for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), value); it != std::sregex_iterator(); ++it)
            values.push_back(std::stod((*it)[1]));
        return values;
    }

    Installation root;
    std::string inst;
    int port = 0, prometheus_port = 0;
    pid_t xinetd = -1, prometheus = -1;
};

TEST_F(MetricsScrape, EveryCounterExactAfterConcurrentLoadAndPrometheusScrapesThem)
{
    Ledger ledger;
    send_load(ledger);
    ASSERT_TRUE(ledger.failures.empty()) << ledger.failures.size() << " requests failed, the first:\n"
                                         << ledger.failures.front();

    // The first read of the page: it counts itself only at its end, so it
    // shows the load alone.
    Response page = scrape();
    ASSERT_EQ(page.status, 200) << page.raw;
    EXPECT_EQ(page.header("Content-Type"), "text/plain; version=0.0.4");
    const std::map<std::string, double> found = samples(page.body);

    // Every request counted once under its handler and code, and nothing else.
    std::set<std::string> expected_series;
    long long all = 0;
    for (const auto &[key, count] : ledger.requests) {
        const std::string series = requests_series(key.first, key.second);
        expected_series.insert(series);
        all += count;
        EXPECT_EQ(found.count(series) ? found.at(series) : -1, (double)count) << series;
    }
    EXPECT_EQ(all, total_requests);
    for (const auto &[series, value] : found)
        if (series.rfind("cxvoduzo_requests_total{", 0) == 0 && !expected_series.count(series))
            ADD_FAILURE() << "a series no request was sent for: " << series << " " << value;

    // The body bytes, and the histogram of each handler.
    for (const auto &[handler, bytes] : ledger.bytes) {
        long long requests = 0;
        for (const auto &[key, count] : ledger.requests)
            requests += key.first == handler ? count : 0;
        EXPECT_EQ(found.count(bytes_series(handler)) ? found.at(bytes_series(handler)) : -1, (double)bytes) << handler;
        const std::string labels = "{handler=\"" + handler + "\"}";
        EXPECT_EQ(found.count("cxvoduzo_request_duration_seconds_count" + labels)
                      ? found.at("cxvoduzo_request_duration_seconds_count" + labels)
                      : -1,
                  (double)requests)
            << handler;
        EXPECT_GT(found.count("cxvoduzo_request_duration_seconds_sum" + labels)
                      ? found.at("cxvoduzo_request_duration_seconds_sum" + labels)
                      : -1,
                  0.0)
            << handler;
        // Cumulative buckets: never falling, ending at the count.
        const std::string prefix = "cxvoduzo_request_duration_seconds_bucket{handler=\"" + handler + "\",le=\"";
        std::vector<std::pair<double, double>> buckets;
        for (const auto &[series, value] : found)
            if (series.rfind(prefix, 0) == 0) {
                const std::string le = series.substr(prefix.size(), series.size() - prefix.size() - 2);
                buckets.emplace_back(le == "+Inf" ? HUGE_VAL : std::stod(le), value);
            }
        std::sort(buckets.begin(), buckets.end());
        ASSERT_GE(buckets.size(), 2u) << handler;
        EXPECT_EQ(buckets.back().first, HUGE_VAL) << handler;
        EXPECT_EQ(buckets.back().second, (double)requests) << handler;
        for (size_t n = 1; n < buckets.size(); n++)
            EXPECT_LE(buckets[n - 1].second, buckets[n].second) << handler << " le=" << buckets[n].first;
    }
    // No database request was sent.
    for (const auto &[series, value] : found) {
        if (series.rfind("cxvoduzo_database_attempts_total", 0) == 0) {
            EXPECT_EQ(value, 0.0) << series;
        }
    }
    // The version the program names in its usage text.
    std::smatch version;
    ASSERT_TRUE(
        std::regex_search(page.body, version, std::regex("\ncxvoduzo_build_info\\{version=\"([^\"]+)\"\\} 1\n")))
        << page.body.substr(0, 2000);
    EXPECT_NE(run_binary(inst + "/bin/cxvoduzo", {"-v"}).output.find(version[1].str()), std::string::npos)
        << version[1];
    EXPECT_GT(found.count("process_start_time_seconds") ? found.at("process_start_time_seconds") : 0, 1.5e9);

    // promtool's own check of the exposition format and its naming rules.
    RunResult checked = run_binary(promtool_binary, {"check", "metrics"}, page.body);
    EXPECT_EQ(checked.exit_status, 0) << checked.output;
    EXPECT_EQ(checked.output, "") << page.body.substr(0, 3000);

    // A real Prometheus scraping through xinetd with the monitoring user's
    // password: the same counts from its query API, once the first scrapes
    // have landed. Its own scrapes count under "metrics" only.
    start_prometheus();
    std::map<std::string, double> wanted;
    for (const auto &[key, count] : ledger.requests)
        wanted[requests_series(key.first, key.second)] = (double)count;
    for (const auto &[handler, bytes] : ledger.bytes)
        wanted[bytes_series(handler)] = (double)bytes;
    wanted["up{job=\"cxvoduzo\"}"] = 1;
    std::map<std::string, std::string> last; // the last answer of each query that was not yet right
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(prometheus_deadline_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        last.clear();
        for (const auto &[series, value] : wanted) {
            std::string answer;
            std::vector<double> values = query(series, answer);
            if (values != std::vector<double>{value})
                last[series] = answer.substr(0, 600);
        }
        // Prometheus's scrapes themselves: counted under "metrics" once the
        // next scrape has seen them.
        std::string answer;
        std::vector<double> scrapes = query(requests_series("metrics", "200"), answer);
        if (scrapes.size() != 1 || scrapes[0] < 1)
            last["metrics scrapes"] = answer.substr(0, 600);
        if (last.empty())
            break;
        usleep(500000);
    }
    for (const auto &[series, answer] : last)
        ADD_FAILURE() << "Prometheus did not answer " << series << " = "
                      << (wanted.count(series) ? std::to_string(wanted[series]) : ">= 1") << " within "
                      << prometheus_deadline_seconds << " s; its last answer:\n"
                      << answer << "\nits log:\n"
                      << root.read("prometheus.log").substr(0, 4000);
}

} // namespace

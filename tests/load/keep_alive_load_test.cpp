// SPDX-License-Identifier: Apache-2.0
// Kept connections under load through a real xinetd: this build installed
// with its shipped configuration (KeepAlive on, at most
// `keep_alive_requests` requests per connection), a 1 KiB static file,
// and `ab -k` sending `total_requests` requests over `concurrency` kept
// connections. Every answer must be whole and right (ab: no failed and no
// non-2xx answer, every document of the file's length; the access log: a
// 200 line per request), nearly every answer must keep its connection, and
// the processes xinetd started must be few: one per connection, not one
// per request. A pass/fail test: the rate it prints is information only.
//
// Prints "keep-alive load test skipped: ..." and exits 0 when it cannot
// run here.
#include "harness.h"
#include "xinetd_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int total_requests = 10000;
constexpr int concurrency = 50;
constexpr int keep_alive_requests = 100; // the shipped KeepAliveRequests
constexpr int file_bytes = 1024;
// One process per connection: each serves keep_alive_requests requests,
// and each of the concurrent connections may end short of them when the
// run ends. Far fewer than the one process per request of a server that
// closes after each answer.
constexpr int process_bound = total_requests / keep_alive_requests + 2 * concurrency;

const char ab_binary[] = "/usr/bin/ab";

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A figure of ab's report ("Failed requests:        0"), -1 when absent.
long ab_figure(const std::string &report, const std::string &name)
{
    std::smatch match;
    if (!std::regex_search(report, match, std::regex("\n" + name + ": *([0-9]+)")))
        return -1;
    return atol(match[1].str().c_str());
}

// The server processes of the installation running now.
std::set<int> server_processes(const std::string &program)
{
    std::set<int> pids;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return pids;
    while (dirent *entry = readdir(proc)) {
        int pid = atoi(entry->d_name);
        char executable[4096];
        ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), executable, sizeof executable);
        if (pid > 0 && length > 0 && std::string(executable, (size_t)length) == program)
            pids.insert(pid);
    }
    closedir(proc);
    return pids;
}

struct Failures {
    int count = 0;
    void operator()(const std::string &what)
    {
        printf("FAIL %s\n", what.c_str());
        count++;
    }
};

// The access log's lines: each says 200 and the file's length, and ends
// with its request's reference, whose digits after the time (ten of
// seconds, three of milliseconds) are the process id.
int check_access_log(const std::string &log, Failures &fail, std::set<std::string> &pids)
{
    static const std::regex line_form("[^\n]* \"GET /static/1k\\.txt HTTP/1\\.0\" 200 " + std::to_string(file_bytes) +
                                      " [^\n]* ([0-9]{14,})");
    std::istringstream lines(log);
    int count = 0, malformed = 0;
    for (std::string line; std::getline(lines, line); count++) {
        std::smatch match;
        if (std::regex_match(line, match, line_form))
            pids.insert(match[1].str().substr(13));
        else if (malformed++ == 0)
            fail("access log line \"" + line.substr(0, 200) + "\"");
    }
    if (malformed > 0)
        fail(std::to_string(malformed) + " access log lines of another form");
    // ab may send a request more on a kept connection while the last
    // answers are still coming, and drop its answer: at most one per
    // connection.
    if (count < total_requests || count > total_requests + concurrency)
        fail("the access log has " + std::to_string(count) + " lines for " + std::to_string(total_requests) +
             " requests");
    return count;
}

int run()
{
    if (std::string reason = XinetdServer::unavailable(); !reason.empty()) {
        printf("keep-alive load test skipped: %s\n", reason.c_str());
        return 0;
    }
    if (access(ab_binary, X_OK) != 0) {
        printf("keep-alive load test skipped: %s is not installed (apache2-utils)\n", ab_binary);
        return 0;
    }
    Installation install;
    const std::string prefix = install.path("inst");
    RunResult installed = run_binary(CX_CMAKE_COMMAND, {"--install", CX_BUILD_DIR, "--prefix", prefix});
    if (installed.exit_status != 0) {
        printf("FAIL cmake --install:\n%s\n", installed.output.c_str());
        return 1;
    }
    install.write("inst/docroot/static/1k.txt", std::string(file_bytes - 1, 'k') + "\n");
    const std::string program = prefix + "/bin/cxvoduzo";
    XinetdServer xinetd(install, {"server=" + program, "server_args=-b " + prefix,
                                  "instances=" + std::to_string(4 * concurrency), "cps=100000 1"});
    std::string error;
    if (!xinetd.start(error)) {
        printf("FAIL %s\n", error.c_str());
        return 1;
    }
    if (file_text(prefix + "/cx_voduzo.conf").find("\nKeepAlive         = on") == std::string::npos) {
        printf("FAIL the shipped configuration does not turn KeepAlive on\n");
        return 1;
    }

    // ab runs in the background while the server processes are counted.
    const std::string report_path = install.path("ab.out");
    const std::string command = std::string(ab_binary) + " -k -s 30 -n " + std::to_string(total_requests) + " -c " +
                                std::to_string(concurrency) + " http://127.0.0.1:" + std::to_string(xinetd.port()) +
                                "/static/1k.txt >" + report_path + " 2>&1";
    pid_t ab = fork();
    if (ab == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        _exit(127);
    }
    std::set<int> seen;
    size_t most_at_once = 0;
    int status = 0;
    while (waitpid(ab, &status, WNOHANG) == 0) {
        std::set<int> now = server_processes(program);
        most_at_once = std::max(most_at_once, now.size());
        seen.insert(now.begin(), now.end());
        usleep(20000);
    }
    xinetd.stop();
    // The last answers are logged once they are out: the processes end
    // when ab closes its connections.
    for (int wait = 0; wait < 300 && !server_processes(program).empty(); wait++)
        usleep(100000);

    Failures fail;
    const std::string report = file_text(report_path);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("ab did not finish:\n" + report);
    long complete = ab_figure(report, "Complete requests"), failed = ab_figure(report, "Failed requests");
    long kept = ab_figure(report, "Keep-Alive requests"), length = ab_figure(report, "Document Length");
    if (complete != total_requests || failed != 0 || length != file_bytes ||
        report.find("Non-2xx responses") != std::string::npos)
        fail("ab's report:\n" + report);
    // The answer that ends a connection (the KeepAliveRequests-th) says
    // close, and ab counts it as no kept request.
    if (kept < total_requests - total_requests / keep_alive_requests - concurrency)
        fail("only " + std::to_string(kept) + " answers kept their connection:\n" + report);

    std::set<std::string> logged_pids;
    int logged = check_access_log(file_text(prefix + "/log/access.log"), fail, logged_pids);
    if ((int)logged_pids.size() > process_bound)
        fail(std::to_string(logged_pids.size()) + " processes answered, more than " + std::to_string(process_bound));

    printf("keep-alive load: %d requests, %d at once, ab -k through xinetd on 127.0.0.1:%d\n", total_requests,
           concurrency, xinetd.port());
    std::smatch rate;
    if (std::regex_search(report, rate, std::regex("Requests per second: *([0-9.]+)")))
        printf("  %s requests/s (information only)\n", rate[1].str().c_str());
    printf("  Keep-Alive requests: %ld of %ld; access log lines: %d, from %zu processes (bound %d); seen running: "
           "%zu, at most %zu at once\n",
           kept, complete, logged, logged_pids.size(), process_bound, seen.size(), most_at_once);
    printf("keep-alive load test %s\n", fail.count == 0 ? "passed" : "FAILED");
    return fail.count == 0 ? 0 : 1;
}

} // namespace

int main()
{
    return run();
}

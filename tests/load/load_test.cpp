// SPDX-License-Identifier: Apache-2.0
// Load and faults through a real xinetd: this build installed into a
// throw-away prefix, served on a free loopback port, and hit by
// `total_requests` requests over `concurrency` connections at once (static
// files, built-in assets, LOCAL programs with multi-chunk POST bodies,
// dashboard pages) while database programs crash, stay silent past
// dbTimeout or flood their output, and while dashboard saves are killed
// with SIGKILL at random points. Checks every answer, every log line, that
// no process of the run outlives its deadline, and that the saved file is
// always a whole version. A pass/fail test: the rate it prints is
// information only.
//
// Prints "load test skipped: ..." and exits 0 when it cannot run here.
#include "harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// --- the size of the run ------------------------------------------------------

constexpr int total_requests = 10000;
constexpr int concurrency = 100;
constexpr unsigned seed = 20240613; // the schedule and the bodies; printed, so a run can be repeated
constexpr int db_timeout_seconds = 2;
constexpr int request_deadline_seconds = 60;    // the client's own bound on one answer
constexpr size_t endless_read_cap = 256 * 1024; // bytes read of an endless answer before hanging up
// Dashboard saves killed: one every `dashboard_kill_pause_ms` while the
// load runs, and at least `dashboard_kill_rounds` in all.
constexpr int dashboard_kill_rounds = 100;
constexpr int dashboard_kill_pause_ms = 250;
// How long the processes of the run may take to end once every answer is in:
// a bound a busy machine cannot miss, while a program that outlives its
// deadline runs for minutes (see HANG and ENDLESS).
constexpr int linger_limit_seconds = 30;

const char xinetd_binary[] = "/usr/sbin/xinetd";
const char admin_password[] = "Load-Test-Pass-1";

// --- small helpers ----------------------------------------------------------

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

// A shell command's output and errors, and whether it exited with 0.
bool run_shell(const std::string &command, std::string &output)
{
    output.clear();
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string random_text(std::mt19937 &random, size_t length)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(length, ' ');
    for (char &c : text)
        c = letters[random() % (sizeof letters - 1)];
    return text;
}

std::string shell_word(const std::string &text)
{
    return "'" + std::regex_replace(text, std::regex("'"), "'\\''") + "'";
}

using Clock = std::chrono::steady_clock;

long long ms_left(Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Sends `request` and reads the answer until the server closes, `cap`
// bytes have come or the deadline passes; `error` says which went wrong.
std::string exchange(int port, const std::string &request, size_t cap, std::string &error)
{
    int fd = connect_loopback(port);
    if (fd < 0) {
        error = std::string("cannot connect: ") + strerror(errno);
        return "";
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(request_deadline_seconds);
    std::string answer;
    size_t sent = 0;
    bool sending = true;
    char buffer[65536];
    for (;;) {
        long long left = ms_left(deadline);
        if (left <= 0) {
            error = "no end of the answer within " + std::to_string(request_deadline_seconds) + " s";
            break;
        }
        pollfd entry = {fd, (short)(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (poll(&entry, 1, (int)left) < 0 && errno != EINTR) {
            error = "poll failed";
            break;
        }
        if (sending && (entry.revents & (POLLOUT | POLLERR))) {
            ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += (size_t)n;
            // A server that answers without reading everything may close first.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == request.size())
                sending = false;
        }
        if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n == 0)
                break;
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n < 0) {
                error = std::string("connection failed: ") + strerror(errno);
                break;
            }
            answer.append(buffer, (size_t)n);
            if (answer.size() >= cap)
                break;
        }
    }
    close(fd);
    return answer;
}

// --- the answers --------------------------------------------------------------

struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

// One well-formed HTTP response: a status line, header lines (CR LF or
// LF), a blank line, and a body of the declared length when a
// Content-Length is given. `whole` is false for an answer cut at a cap.
bool parse_answer(const std::string &raw, bool whole, Answer &answer, std::string &error)
{
    static const std::regex status_line("HTTP/1\\.[01] ([1-5][0-9][0-9]) [^\r\n]*");
    static const std::regex header_line("([!#$%&'*+.^_`|~0-9A-Za-z-]+):[ \t]*([^\r\n]*)");
    size_t at = 0;
    bool first = true;
    for (;;) {
        size_t end = raw.find('\n', at);
        if (end == std::string::npos) {
            error = first ? "no status line" : "no blank line after the headers";
            return false;
        }
        std::string line = raw.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        at = end + 1;
        std::smatch match;
        if (first) {
            if (raw.compare(end - 1, 1, "\r") != 0 || !std::regex_match(line, match, status_line)) {
                error = "bad status line \"" + line.substr(0, 80) + "\"";
                return false;
            }
            answer.status = std::stoi(match[1]);
            first = false;
            continue;
        }
        if (line.empty())
            break;
        if (!std::regex_match(line, match, header_line)) {
            error = "bad header line \"" + line.substr(0, 80) + "\"";
            return false;
        }
        std::string name = match[1];
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (name == "content-length" && answer.headers.count(name)) {
            error = "two Content-Length headers";
            return false;
        }
        answer.headers.emplace(name, match[2]);
    }
    answer.body = raw.substr(at);
    auto length = answer.headers.find("content-length");
    if (whole && length != answer.headers.end() && length->second != std::to_string(answer.body.size())) {
        error = "Content-Length " + length->second + " but " + std::to_string(answer.body.size()) + " bytes of body";
        return false;
    }
    if (answer.body.find("\nHTTP/1.") != std::string::npos || answer.body.compare(0, 7, "HTTP/1.") == 0) {
        error = "a second status line in the body";
        return false;
    }
    return true;
}

// --- the installation ---------------------------------------------------------

// Everything the run starts lives under one directory; every process of
// the run names the installation below it in its command line or its
// environment (the LOCAL programs get CX_ACCOUNT, the raw program's
// children the handler's dbEnvVars).
struct Site {
    std::string root, inst, marker, log;
    int port = 0;
    pid_t xinetd = -1;
    std::string static_big, flood_body, embedded_css, embedded_png;
    std::string choose_local, save_requests[2];

    std::string path(const std::string &relative) const { return inst + "/" + relative; }
};

const char flood_line[] = "flood flood flood flood flood flood flood flood flood flood flo\n"; // 64 bytes
constexpr int flood_lines = 4096;                                                              // 256 KiB

bool install_site(Site &site, std::string &error)
{
    std::string output;
    if (!run_shell(std::string(CX_CMAKE_COMMAND) + " --install " + shell_word(CX_BUILD_DIR) + " --prefix " +
                       shell_word(site.inst),
                   output)) {
        error = "cmake --install failed:\n" + output;
        return false;
    }
    if (!run_shell("echo " + shell_word(admin_password) + " | " + shell_word(site.path("bin/cxpasswd")) + " -b " +
                       shell_word(site.inst) + " -s",
                   output)) {
        error = "cxpasswd failed:\n" + output;
        return false;
    }
    fs::create_directories(site.path("localdb"));
    if (!run_shell(shell_word(site.path("bin/cxlocaldb")) + " -a " + shell_word(site.path("localdb")) + " CXAPPS.SETUP",
                   output)) {
        error = "CXAPPS.SETUP failed:\n" + output;
        return false;
    }

    // The LOCAL programs.
    std::string programs = site.path("localdb/programs/shop/");
    write_file(
        programs + "ECHO",
        "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\nprintf '%s\\n' \"${CX_PARAM___body__:-$CX_PARAM_q}\"\n",
        0755);
    write_file(programs + "CRASH", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\npartial answer\\n'\nkill -9 $$\n",
               0755);
    // Silent far longer than dbTimeout, and longer than the run waits.
    write_file(programs + "HANG", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\nexec sleep 300\n", 0755);
    std::string line(flood_line);
    line.pop_back();
    write_file(programs + "FLOOD",
               "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\nyes '" + line + "' | head -n " +
                   std::to_string(flood_lines) + "\n",
               0755);
    // A database program speaking the line protocol itself. The endless
    // answer ends after 300 s all the same, in case this test is killed.
    write_file(site.path("rawdb"),
               "#!/bin/sh\n"
               "set -- $1\n"
               "printf '700 WDB-START\\nContent-type: text/plain\\n\\n'\n"
               "case $2 in\n"
               "*/CRASH) printf 'partial\\n'; kill -9 $$ ;;\n"
               "*/ENDLESS) exec timeout 300 yes 'endless flood endless flood endless flood' ;;\n"
               "esac\n"
               "printf 'done\\n800 WDB-COMPLETE\\n'\n",
               0755);

    std::string config = read_file(site.path("cx_voduzo.conf"));
    config += "\n[handlers]\nshop = \"mod_cxconnector\"\nraw = \"mod_cxconnector\"\nsettings = \"mod_config\"\n"
              "[shop]\ndbTimeout = \"" +
              std::to_string(db_timeout_seconds) +
              "\"\n%import dbc\n"
              "[raw]\ndbType = \"RAW\"\ndbBinary = \"" +
              site.path("rawdb") +
              "\"\n"
              "dbCommand = '\"[DBBINARY]\" \"[DBCMDLINE]\"'\ndbRequired = \"dbBinary\"\n"
              "dbEnvVars = \"LOAD_TEST_SITE=" +
              site.inst +
              "/raw\"\n"
              "dbTimeout = \"" +
              std::to_string(db_timeout_seconds) + "\"\ncTypeIsStart = \"true\"\n";
    // One process per connection under load and faults is what this test
    // is about; kept connections under load are load.xinetd_keep_alive's.
    config += "[behavior]\nKeepAlive = off\n";
    write_file(site.path("cx_voduzo.conf"), config);

    std::mt19937 random(seed);
    site.static_big = random_text(random, 300 * 1024);
    write_file(site.path("docroot/static/big.txt"), site.static_big);
    for (int i = 0; i < flood_lines; i++)
        site.flood_body += flood_line;
    site.embedded_css = read_file(std::string(CX_SOURCE_DIR) + "/src/modules/embedded/assets/screen.css");
    site.embedded_png = read_file(std::string(CX_SOURCE_DIR) + "/src/modules/embedded/assets/cx-logo.png");

    // The Database tab's choice of LOCAL (which writes nothing), then two
    // saves of its settings that differ in one value. They go to a second dashboard handler
    // without a password: the password hash check would make up nearly
    // all of a save's time, and the kills are to land all over the rest.
    auto save = [](const std::string &form) {
        return "POST /settings?tab=database HTTP/1.1\r\nHost: dash\r\nOrigin: http://dash\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(form.size()) + "\r\n\r\n" + form;
    };
    site.choose_local = save("feature=database_platform&submit_form=true&dbtype=LOCAL");
    for (int version = 0; version < 2; version++)
        site.save_requests[version] =
            save("feature=database_setup&submit_form=true&dbtype=LOCAL&dbbinary=" + site.path("bin/cxlocaldb") +
                 "&dbacctpath=" + site.path("localdb") + "&dbportnum=" + (version ? "9099" : "8088"));
    return true;
}

enum class XinetdStart { listening, port_taken, failed };

// xinetd on a free port, and what its log says of the start.
XinetdStart try_xinetd(Site &site, std::string &error)
{
    site.port = free_port();
    std::string config = site.root + "/xinetd.conf";
    write_file(config, "defaults\n{\n}\n" +
                           xinetd_service("cxvoduzo-load",
                                          {"user=root", "-group", "bind=127.0.0.1", "port=" + std::to_string(site.port),
                                           "server=" + site.path("bin/cxvoduzo"),
                                           "server_args=-b " + site.inst + " -l " + site.log, "instances=500",
                                           "per_source=UNLIMITED", "cps=100000 1",
                                           "log_type=FILE " + site.root + "/xinetd.log"}));
    std::string errors = site.root + "/xinetd.err", pid_file = site.root + "/xinetd.pid";
    std::string global_log = site.root + "/xinetd-global.log";
    write_file(global_log, "", 0644);
    pid_t parent = getpid();
    site.xinetd = fork();
    if (site.xinetd == 0) {
        // xinetd goes with this program even when it is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        int out = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl(xinetd_binary, xinetd_binary, "-dontfork", "-f", config.c_str(), "-pidfile", pid_file.c_str(), "-filelog",
              global_log.c_str(), (char *)nullptr);
        _exit(127);
    }
    // It logs the start of its services once it has bound their ports; a
    // service that cannot bind is switched off while xinetd stays up.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        std::string log = read_file(global_log);
        if (log.find("Started working: 1 available service") != std::string::npos)
            return XinetdStart::listening;
        if (log.find("failed to start") != std::string::npos) {
            kill(site.xinetd, SIGTERM);
            waitpid(site.xinetd, nullptr, 0);
            site.xinetd = -1;
            return XinetdStart::port_taken;
        }
        if (waitpid(site.xinetd, nullptr, WNOHANG) == site.xinetd) {
            site.xinetd = -1;
            break;
        }
        usleep(20000);
    }
    error = "xinetd did not listen on port " + std::to_string(site.port) + ":\n" + read_file(errors) +
            read_file(global_log);
    return XinetdStart::failed;
}

// The port may be taken between its choice and xinetd's bind: then xinetd
// starts again on another.
bool start_xinetd(Site &site, std::string &error)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        XinetdStart start = try_xinetd(site, error);
        if (start != XinetdStart::port_taken)
            return start == XinetdStart::listening;
    }
    error = "xinetd found no free port in 5 attempts";
    return false;
}

// --- processes ----------------------------------------------------------------

struct Lingering {
    pid_t pid;
    pid_t parent;
    std::string command;
    std::string fault; // the fault it shows, or "" for any other
};

std::string proc_text(pid_t pid, const char *file)
{
    std::string text = read_file("/proc/" + std::to_string(pid) + "/" + file);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Every live process of the run except xinetd itself.
std::vector<Lingering> processes_of(const Site &site)
{
    std::vector<Lingering> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent *entry = readdir(proc)) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0 || pid == getpid() || pid == site.xinetd)
            continue;
        std::string command = proc_text(pid, "cmdline"), environment = proc_text(pid, "environ");
        if (command.find(site.marker) == std::string::npos && environment.find(site.marker) == std::string::npos)
            continue;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t state = stat.rfind(") ");
        if (state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0)
            continue; // ended, not yet reaped by its parent
        pid_t parent = atoi(stat.c_str() + state + 4);
        std::string all = command + " " + environment;
        std::string fault =
            all.find("shop/HANG") != std::string::npos ? "silent-program-outlives-dbTimeout"
            : all.find("/ENDLESS") != std::string::npos || all.find(site.inst + "/raw ") != std::string::npos
                ? "endless-output-outlives-client"
                : "";
        found.push_back({pid, parent, command.substr(0, 160), fault});
    }
    closedir(proc);
    // A server process belongs to the fault of the programs it still runs.
    for (const Lingering &process : found)
        for (pid_t up = process.parent; !process.fault.empty() && up > 1;) {
            auto ancestor = std::find_if(found.begin(), found.end(), [up](const Lingering &p) { return p.pid == up; });
            if (ancestor == found.end())
                break;
            if (ancestor->fault.empty())
                ancestor->fault = process.fault;
            up = ancestor->parent;
        }
    return found;
}

void kill_processes_of(const Site &site)
{
    for (int round = 0; round < 5; round++) {
        std::vector<Lingering> left = processes_of(site);
        if (left.empty())
            return;
        for (const Lingering &process : left)
            kill(process.pid, SIGKILL);
        usleep(200000);
    }
}

// Stops everything the run started and removes its files, in every case.
struct Cleanup {
    Site &site;
    ~Cleanup()
    {
        if (site.xinetd > 0) {
            kill(site.xinetd, SIGTERM);
            for (int i = 0; i < 50 && waitpid(site.xinetd, nullptr, WNOHANG) == 0; i++)
                usleep(100000);
            kill(site.xinetd, SIGKILL);
            waitpid(site.xinetd, nullptr, 0);
        }
        if (!site.inst.empty())
            kill_processes_of(site);
        if (!site.root.empty()) {
            std::error_code ignored;
            fs::remove_all(site.root, ignored);
        }
    }
};

// --- the checks ---------------------------------------------------------------

struct Report {
    std::mutex lock;
    std::map<std::string, int> failures; // by kind
    std::vector<std::string> examples;
    bool failed = false;

    void fail(const std::string &kind, const std::string &what)
    {
        std::lock_guard<std::mutex> guard(lock);
        failures[kind]++;
        failed = true;
        if (examples.size() < 20)
            examples.push_back(kind + ": " + what);
    }
    // A failure that shows one of the faults this test was written to catch.
    void fault(const std::string &fault, const std::string &kind, const std::string &what)
    {
        fail(kind, fault + ": " + what);
    }
};

// --- the requests -------------------------------------------------------------

struct Kind {
    const char *name;
    int count;
};

// The mix; "static index" takes the rest of `total_requests`. The faulty
// programs hold their connections for up to 3 attempts x dbTimeout; the
// endless answers are sent last (see run()).
Kind mix[] = {
    {"static index", 0},
    {"static big file", 600},
    {"static missing", 500},
    {"embedded css", 1500},
    {"embedded png", 1000},
    {"LOCAL GET", 200},
    {"LOCAL POST multi-chunk", 150},
    {"dashboard page", 40},
    {"dashboard no credentials", 200},
    {"LOCAL crash", 30},
    {"LOCAL silent past dbTimeout", 15},
    {"LOCAL flood", 15},
    {"raw crash mid-answer", 30},
    {"raw endless output", 1},
};

struct Request {
    int kind;
    std::string text;
    int status;
    std::string body;        // expected exactly, unless `contains`
    std::string contains;    // expected inside the body
    size_t cap = (size_t)-1; // bytes read before hanging up
};

Request make_request(const Site &site, int kind, int index)
{
    std::mt19937 random(seed + (unsigned)index);
    std::string name = mix[kind].name;
    Request r{kind, "", 200, "", ""};
    auto get = [](const std::string &target, const std::string &headers = "") {
        return "GET " + target + " HTTP/1.1\r\nHost: load\r\n" + headers + "\r\n";
    };
    std::string credentials = "Authorization: Basic " + base64(std::string("admin:") + admin_password) + "\r\n";
    if (name == "static index") {
        r.text = get("/static/index.html");
        r.body = read_file(site.path("docroot/static/index.html"));
    } else if (name == "static big file") {
        r.text = get("/static/big.txt");
        r.body = site.static_big;
    } else if (name == "static missing") {
        r.text = get("/static/missing-" + std::to_string(index) + ".html");
        r.status = 404;
    } else if (name == "embedded css") {
        r.text = get("/embedded/screen.css");
        r.body = site.embedded_css;
    } else if (name == "embedded png") {
        r.text = get("/embedded/cx-logo.png");
        r.body = site.embedded_png;
    } else if (name == "LOCAL GET") {
        std::string q = random_text(random, 8 + random() % 40);
        r.text = get("/shop/ECHO?q=" + q);
        r.body = q + "\n";
    } else if (name == "LOCAL POST multi-chunk") {
        // The connector's chunks are 1024 bytes of the parameter string.
        std::string body = random_text(random, 1100 + random() % 2000);
        r.text = "POST /shop/ECHO HTTP/1.1\r\nHost: load\r\nContent-Type: text/plain\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body;
        r.body = body + "\n";
    } else if (name == "dashboard page") {
        r.text = get("/config?tab=status", credentials);
        r.contains = "</html>";
    } else if (name == "dashboard no credentials") {
        r.text = get("/config?tab=status");
        r.status = 401;
    } else if (name == "LOCAL crash") {
        r.text = get("/shop/CRASH");
        r.status = 500;
        r.contains = "<p class=\"reference\">Reference: <code>"; // the visitor's page: no detail, the reference
    } else if (name == "LOCAL silent past dbTimeout") {
        r.text = get("/shop/HANG");
        r.status = 500;
        r.contains = "<p class=\"reference\">Reference: <code>"; // the visitor's page: no detail, the reference
    } else if (name == "LOCAL flood") {
        r.text = get("/shop/FLOOD");
        r.body = site.flood_body;
    } else if (name == "raw crash mid-answer") {
        // What a failed attempt relayed stays sent, so the status is the
        // started answer's.
        r.text = get("/raw/CRASH");
        r.contains = "partial\n";
    } else {
        r.text = get("/raw/ENDLESS");
        r.contains = "endless flood";
        r.cap = endless_read_cap;
    }
    return r;
}

void check_answer(const Request &request, const std::string &raw, const std::string &error, Report &report)
{
    std::string kind = mix[request.kind].name;
    if (!error.empty()) {
        report.fail(kind, error + " (" + std::to_string(raw.size()) + " bytes came)");
        return;
    }
    Answer answer;
    std::string problem;
    bool whole = raw.size() < request.cap;
    if (!parse_answer(raw, whole, answer, problem))
        report.fail(kind, problem);
    else if (answer.status != request.status)
        report.fail(kind, "status " + std::to_string(answer.status) + ", expected " + std::to_string(request.status));
    else if (!request.body.empty() && answer.body != request.body)
        report.fail(kind, "body of " + std::to_string(answer.body.size()) + " bytes differs from the expected " +
                              std::to_string(request.body.size()));
    else if (!request.contains.empty() && answer.body.find(request.contains) == std::string::npos)
        report.fail(kind, "body lacks \"" + request.contains + "\"");
}

// --- dashboard saves killed at random points ---------------------------------

// Runs one dashboard save as its own process on a socket pair; kills it
// with SIGKILL after `kill_after_us` (negative: lets it finish). Returns
// the answer of a save that finished.
// Two ends of a loopback TCP connection: pair[0] the client's, pair[1]
// the accepted one a super-server hands to the program (whose peer, then,
// is 127.0.0.1, as the dashboard's DashboardClients asks).
bool loopback_pair(int pair[2])
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, (sockaddr *)&address, size) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr *)&address, &size) != 0) {
        close(listener);
        return false;
    }
    pair[0] = connect_loopback(ntohs(address.sin_port));
    pair[1] = pair[0] < 0 ? -1 : accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (pair[1] >= 0)
        return true;
    if (pair[0] >= 0)
        close(pair[0]);
    return false;
}

std::string run_save(const Site &site, const std::string &request, long kill_after_us)
{
    int pair[2];
    if (!loopback_pair(pair))
        return "";
    std::string program = site.path("bin/cxvoduzo");
    std::vector<std::string> args = {program, "-b", site.inst, "-l", site.log};
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pair[1]);
    send(pair[0], request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    if (kill_after_us >= 0) {
        usleep((useconds_t)kill_after_us);
        kill(child, SIGKILL);
    } else {
        char buffer[65536];
        ssize_t n;
        while ((n = recv(pair[0], buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, (size_t)n);
    }
    // Closed first: the server waits a moment for a client that keeps its end open.
    close(pair[0]);
    waitpid(child, nullptr, 0);
    return answer;
}

struct KillFigures {
    int rounds = 0, replaced = 0, kept = 0;
    int mid_write = 0; // killed between creating the temporary file and the rename
    long save_us = 0;  // the last save that ran to its end
    long longest_delay_us = 0;
};

// The temporary files that saves killed before their rename left behind
// (a file is written as ".tmp-XXXXXX" beside its target, then renamed).
size_t temporary_files(const Site &site)
{
    size_t count = 0;
    for (const auto &entry : fs::directory_iterator(site.path("config")))
        count += entry.path().filename().string().rfind(".tmp-", 0) == 0;
    return count;
}

// The saved file is one of the two versions after every kill, never empty,
// partial or gone.
void kill_saves(const Site &site, const std::string versions[2], long save_us, const std::atomic<bool> &loading,
                Report &report, KillFigures &figures)
{
    std::mt19937 random(seed ^ 0x5a5a5a5a);
    std::string file = site.path("config/dbc_database.conf");
    for (int save = 0; loading || figures.rounds < dashboard_kill_rounds; save++) {
        std::string before = read_file(file);
        int target = before == versions[0] ? 1 : 0;
        // Every fifth save runs to its end and sets the range of the kill
        // points: saves take longer while the load runs.
        bool measure = save % 5 == 0;
        long kill_after = measure ? -1 : std::uniform_int_distribution<long>(0, save_us * 3 / 2)(random);
        figures.longest_delay_us = std::max(figures.longest_delay_us, kill_after);
        size_t temporaries = temporary_files(site);
        auto started = Clock::now();
        run_save(site, site.save_requests[target], kill_after);
        if (measure)
            save_us = figures.save_us =
                (long)std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
        std::string after = read_file(file);
        if (temporary_files(site) > temporaries)
            figures.mid_write++;
        std::string what = measure ? "after a whole save" : "after a kill at " + std::to_string(kill_after) + " us";
        if (after != versions[target] && (measure || after != before))
            report.fail("dashboard save killed", what + " the file holds " + std::to_string(after.size()) +
                                                     " bytes that are not the version expected:\n" +
                                                     after.substr(0, 300));
        if (!measure) {
            figures.rounds++;
            figures.replaced += after == versions[target];
            figures.kept += after == before;
        }
        struct stat status;
        if (stat(file.c_str(), &status) != 0 || (status.st_mode & 0777) != 0600)
            report.fail("dashboard save killed", "the file is gone or lost its mode 0600");
        usleep(dashboard_kill_pause_ms * 1000);
    }
}

// --- the log --------------------------------------------------------------------

void check_log(const Site &site, Report &report, int &lines)
{
    static const std::regex log_line(
        "[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  Inst\\([0-9]+\\)( Ref\\([0-9]+\\))? - [^\n]*");
    std::string log = read_file(site.log);
    if (!log.empty() && log.back() != '\n')
        report.fail("log", "the log does not end with a line end");
    std::istringstream in(log);
    std::string line, previous;
    lines = 0;
    while (std::getline(in, line)) {
        lines++;
        if (!std::regex_match(line, log_line)) {
            if (line.empty() && previous.find(" - Database attempt ") != std::string::npos)
                report.fault("database-error-logged-with-line-end", "log",
                             "an empty line after \"" + previous.substr(0, 120) + "\"");
            else
                report.fail("log",
                            "line " + std::to_string(lines) + " is not a log line: \"" + line.substr(0, 160) + "\"");
        }
        previous = line;
    }
}

int run()
{
    if (geteuid() != 0) {
        printf("load test skipped: xinetd must run as root to start the service as user root\n");
        return 0;
    }
    if (access(xinetd_binary, X_OK) != 0) {
        printf("load test skipped: %s is not installed (scripts/run-tests.sh installs it)\n", xinetd_binary);
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);

    Site site;
    Cleanup cleanup{site};
    char pattern[] = "/tmp/cxvoduzo-load-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        printf("FAIL: mkdtemp: %s\n", strerror(errno));
        return 1;
    }
    site.root = pattern;
    chmod(site.root.c_str(), 0755);
    site.inst = site.root + "/inst";
    site.marker = site.inst + "/";
    site.log = site.path("server.log");

    std::string error;
    if (!install_site(site, error) || !start_xinetd(site, error)) {
        printf("FAIL: %s\n", error.c_str());
        return 1;
    }

    // The two versions of the saved file, and how long an unhindered save takes.
    std::string versions[2];
    run_save(site, site.choose_local, -1);
    auto started = Clock::now();
    for (int version : {0, 1, 0, 1}) {
        std::string answer = run_save(site, site.save_requests[version], -1);
        if (answer.find("Thank you, your changes have been saved.") == std::string::npos) {
            printf("FAIL: the dashboard did not save:\n%s\n", answer.substr(0, 2000).c_str());
            return 1;
        }
        versions[version] = read_file(site.path("config/dbc_database.conf"));
    }
    long save_us = (long)std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count() / 4;
    if (versions[0] == versions[1] || versions[0].empty()) {
        printf("FAIL: the two saves wrote the same file:\n%s\n", versions[0].c_str());
        return 1;
    }

    // The schedule: the kinds shuffled, the endless answers among the last
    // few so that a server that never ends them slows the rest
    // of the run little.
    int others = 0;
    for (const Kind &kind : mix)
        others += kind.count;
    mix[0].count = total_requests - others;
    std::vector<int> schedule;
    int endless = 0;
    for (int kind = 0; kind < (int)(sizeof mix / sizeof mix[0]); kind++) {
        bool last = std::string(mix[kind].name) == "raw endless output";
        for (int i = 0; i < mix[kind].count; i++)
            last ? (void)endless++ : schedule.push_back(kind);
    }
    std::mt19937 shuffle_random(seed);
    std::shuffle(schedule.begin(), schedule.end(), shuffle_random);
    for (int i = 0; i < endless; i++)
        schedule.insert(schedule.end() - (long)(shuffle_random() % 30), (int)(sizeof mix / sizeof mix[0]) - 1);

    printf("load: %d requests, %d at once, through xinetd on 127.0.0.1:%d (seed %u, dbTimeout %d s)\n", total_requests,
           concurrency, site.port, seed, db_timeout_seconds);
    fflush(stdout);

    Report report;
    KillFigures kills;
    std::atomic<int> next{0};
    std::atomic<bool> loading{true};
    std::thread killer([&] { kill_saves(site, versions, save_us, loading, report, kills); });
    auto load_start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < concurrency; c++)
        clients.emplace_back([&] {
            for (int index; (index = next++) < total_requests;) {
                Request request = make_request(site, schedule[index], index);
                std::string error;
                std::string raw = exchange(site.port, request.text, request.cap, error);
                check_answer(request, raw, error, report);
            }
        });
    for (std::thread &client : clients)
        client.join();
    double seconds = std::chrono::duration<double>(Clock::now() - load_start).count();
    loading = false;
    killer.join();

    // Every process of the run ends within the bounded wait.
    std::vector<Lingering> lingering;
    for (int waited = 0; waited <= linger_limit_seconds * 5; waited++) {
        lingering = processes_of(site);
        if (lingering.empty())
            break;
        usleep(200000);
    }
    std::set<std::string> lingering_faults;
    for (const Lingering &process : lingering) {
        std::string what = "pid " + std::to_string(process.pid) + " still runs " +
                           std::to_string(linger_limit_seconds) + " s after the last answer: " + process.command;
        if (process.fault.empty())
            report.fail("processes", what);
        else
            report.fault(process.fault, "processes", what);
    }
    kill_processes_of(site);

    int log_lines = 0;
    check_log(site, report, log_lines);

    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    printf("load: %d requests in %.1f s (%.0f requests/s, information only; the client used %.1f s of CPU)\n",
           total_requests, seconds, total_requests / seconds,
           own.ru_utime.tv_sec + own.ru_stime.tv_sec + (own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6);
    for (const Kind &kind : mix)
        printf("  %-28s %5d requests, %d failed\n", kind.name, kind.count, report.failures[kind.name]);
    printf("  dashboard saves killed: %d (file replaced %d, kept %d, %d of these killed while writing; kill delays "
           "0..%ld us, the last whole save took %ld us)\n",
           kills.rounds, kills.replaced, kills.kept, kills.mid_write, kills.longest_delay_us, kills.save_us);
    printf("  log lines checked: %d; processes left after %d s: %zu\n", log_lines, linger_limit_seconds,
           lingering.size());
    for (const std::string &example : report.examples)
        printf("FAIL %s\n", example.c_str());
    bool passed = !report.failed;
    printf("load test %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}

} // namespace

int main()
{
    return run();
}

// SPDX-License-Identifier: Apache-2.0
// Installation end to end: `cmake --install` of this build into a fresh
// prefix, the layout and the administrator password it leaves, a reinstall
// over an administrator's edits, the installed server answering through the
// shipped configuration, and the shipped xinetd and systemd files run for
// real.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs a shell command; its output and errors together.
RunResult run_shell(const std::string &command)
{
    RunResult result;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunResult install_into(const Installation &install)
{
    return run_shell(std::string(CX_CMAKE_COMMAND) + " --install '" + CX_BUILD_DIR + "' --prefix '" + install.dir() +
                     "'");
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

int file_mode(const std::string &path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? (int)(status.st_mode & 07777) : -1;
}

// A super-server run in the foreground for one test, stopped by its id.
class Foreground {
public:
    explicit Foreground(std::vector<std::string> argv)
    {
        pid_ = fork();
        if (pid_ == 0) {
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            std::vector<char *> args;
            for (auto &arg : argv)
                args.push_back(arg.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Foreground()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A super-server that binds its port itself, started by `start` for a free
// port, and confirmed listening there; the port may be taken between its
// choice and the bind, and then it starts again on another. Null when no
// start succeeded.
std::unique_ptr<Foreground> listening_on_free_port(int &port,
                                                   const std::function<std::unique_ptr<Foreground>(int)> &start,
                                                   const std::function<bool()> &failed = {})
{
    for (int attempt = 0; attempt < 5; attempt++) {
        port = free_port();
        std::unique_ptr<Foreground> server = start(port);
        if (server && wait_for_listener(server->pid(), port, failed))
            return server;
    }
    return nullptr;
}

const char welcome_page[] = "install/docroot/static/index.html";

class InstalledServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        first = install_into(install);
        ASSERT_EQ(first.exit_status, 0) << first.output;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(first.output, match, std::regex("user: admin  password: ([A-Za-z0-9]{16})\n")))
            << first.output;
        password = match[1];
    }

    Response get(const std::string &target, const std::string &headers = "")
    {
        return serve(install, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
    }

    Response get_as(const std::string &target, const std::string &credentials)
    {
        return get(target, "Authorization: Basic " + base64(credentials) + "\r\n");
    }

    Installation install;
    RunResult first;
    std::string password;
};

TEST_F(InstalledServer, LaysOutTheInstallationDirectory)
{
    for (const char *program : {"bin/cxvoduzo", "bin/cxpasswd"})
        EXPECT_EQ(access(install.path(program).c_str(), X_OK), 0) << program;
    for (const char *file : {"cx_voduzo.conf", "config/dbc_database.conf", "docroot/static/index.html"})
        EXPECT_EQ(install.read(file), file_text(source_path(std::string("install/") + file))) << file;
    // The release's pages, kept root's beside the copy the account owns.
    for (const char *file : {"static/index.html", "static/health.txt"})
        EXPECT_EQ(install.read(std::string("share/docroot/") + file),
                  file_text(source_path(std::string("install/docroot/") + file)))
            << file;
    for (const auto &entry : fs::recursive_directory_iterator(source_path("install/core")))
        EXPECT_TRUE(install.exists(fs::relative(entry.path(), source_path("install")).string())) << entry.path();
    // The LOCAL platform's defaults name this installation, not the default prefix.
    std::string local = install.read("core/LOCAL/platform.conf");
    EXPECT_NE(local.find("dbBinary   = \"" + install.dir() + "/bin/cxlocaldb\""), std::string::npos) << local;
    EXPECT_NE(local.find("dbAcctPath = \"" + install.dir() + "/localdb\""), std::string::npos) << local;
    EXPECT_EQ(local.find("/usr/local/cxvoduzo/"), std::string::npos) << local;

    EXPECT_TRUE(
        std::regex_match(install.read("config/admin_password.conf"), std::regex("; configured by mod_config\n"
                                                                                "\\[config\\]\n"
                                                                                "  AuthUsername = \"admin\"\n"
                                                                                "  AuthPassword = \"\\$[^\"\n]{40,}\"\n"
                                                                                "\n")))
        << install.read("config/admin_password.conf");
    EXPECT_EQ(install.read("config/admin_password.conf").find(password), std::string::npos);
    EXPECT_EQ(file_mode(install.path("config/admin_password.conf")), 0600);
    EXPECT_EQ(file_mode(install.path("config/dbc_database.conf")), 0600);
    EXPECT_EQ(file_mode(install.path("config")), 0700);
    // Its logs stay inside it.
    EXPECT_TRUE(fs::is_directory(install.path("log")));
    EXPECT_NE(install.read("cx_voduzo.conf").find("\nAccessLog       = \"log/access.log\"\n"), std::string::npos);
}

TEST_F(InstalledServer, ReinstallKeepsTheAdministratorsFiles)
{
    std::string edited_main = install.read("cx_voduzo.conf") + "\n; shop\n%include_config \"shop.conf\"\n";
    install.write("cx_voduzo.conf", edited_main);
    install.write("config/dbc_database.conf", "; configured by mod_config\n[dbc]\n  dbType = \"LOCAL\"\n", 0600);
    std::string hash_file = install.read("config/admin_password.conf");
    fs::remove(install.path("docroot/static/index.html"));

    RunResult again = install_into(install);
    ASSERT_EQ(again.exit_status, 0) << again.output;
    EXPECT_EQ(again.output.find("password:"), std::string::npos) << again.output;
    EXPECT_EQ(install.read("cx_voduzo.conf"), edited_main);
    EXPECT_EQ(install.read("config/dbc_database.conf"), "; configured by mod_config\n[dbc]\n  dbType = \"LOCAL\"\n");
    EXPECT_EQ(install.read("config/admin_password.conf"), hash_file);
    // docroot/ is the service account's: a reinstall leaves it as it is,
    // and the release's pages wait in share/docroot/.
    EXPECT_FALSE(install.exists("docroot/static/index.html"));
    EXPECT_EQ(install.read("share/docroot/static/index.html"), file_text(source_path(welcome_page)));
}

// Every file below `root` with its mode and content (a link: its target),
// as the service account's links never lead a write of root's there.
std::map<std::string, std::string> snapshot(const std::string &root)
{
    std::map<std::string, std::string> files;
    files[""] = std::to_string(file_mode(root));
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        struct stat status {};
        lstat(entry.path().c_str(), &status);
        std::string &text = files[relative] = std::to_string(status.st_mode);
        if (entry.is_symlink())
            text += " -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            text += " " + file_text(entry.path());
    }
    return files;
}

// The documented hand-over to the service account (docs/installation.md),
// for this installation and given to the current user.
std::string documented_chown(const Installation &install)
{
    std::string doc = file_text(source_path("docs/installation.md"));
    std::smatch line;
    if (!std::regex_search(doc, line, std::regex(R"(\n    (chown -R cxvoduzo:cxvoduzo (?:[^\n]*\\\n)*[^\n]*)\n)")))
        return "";
    std::string command = replace_all(line[1], "/usr/local/cxvoduzo", install.dir());
    return replace_all(command, "cxvoduzo:cxvoduzo", std::to_string(getuid()) + ":" + std::to_string(getgid()));
}

// The service account owns config/ and docroot/ and may put links there
// to any directory or file. A reinstall as root, and the documented chown
// line after it, write nothing through them and change no mode there.
TEST_F(InstalledServer, ReinstallWritesNothingWhereTheAccountsLinksPoint)
{
    Installation outside;
    outside.write("kept.txt", "the account's target\n", 0600);
    fs::permissions(outside.dir(), fs::perms::owner_all);
    const std::map<std::string, std::string> before = snapshot(outside.dir());

    struct Planted {
        const char *link;
        std::string target;
    };
    const Planted planted[] = {
        {"docroot/static", outside.dir()},                               // a directory of the release's pages
        {"config/dbc_database.conf", outside.path("dbc_database.conf")}, // a dangling link: a shipped file
        {"docroot/static.old", outside.path("static")},                  // a dangling link beside them
    };
    fs::remove_all(install.path("docroot/static"));
    fs::remove(install.path("config/dbc_database.conf"));
    for (const Planted &link : planted)
        fs::create_symlink(link.target, install.path(link.link));

    RunResult again = install_into(install);
    ASSERT_EQ(again.exit_status, 0) << again.output;
    fs::create_directory(install.path("localdb")); // the documented mkdir before it
    const std::string chown = documented_chown(install);
    ASSERT_FALSE(chown.empty()) << "no chown line in docs/installation.md";
    RunResult handed_over = run_shell(chown);
    EXPECT_EQ(handed_over.exit_status, 0) << chown << "\n" << handed_over.output;

    EXPECT_EQ(snapshot(outside.dir()), before) << again.output;
    for (const Planted &link : planted)
        EXPECT_EQ(fs::read_symlink(install.path(link.link)).string(), link.target) << link.link;
}

// Also shows that the shipped configuration loads whole: an undefined
// section in it or its included files would fail every request.
TEST_F(InstalledServer, ServesTheWelcomePageAndTheDashboardAssets)
{
    for (const char *target : {"/", "/static/", "/static/index.html"}) {
        Response page = get(target);
        EXPECT_EQ(page.status, 200) << target << "\n" << page.raw << install.log();
        EXPECT_EQ(page.header("Content-type"), "text/html") << target;
        EXPECT_EQ(page.body, file_text(source_path(welcome_page))) << target;
    }
    EXPECT_NE(get("/").body.find("href=\"/config\""), std::string::npos);
    EXPECT_NE(get("/").body.find("href=\"/demo/\""), std::string::npos);

    Response style = get("/embedded/screen.css");
    EXPECT_EQ(style.status, 200);
    EXPECT_EQ(style.header("Content-type"), "text/css");
    EXPECT_EQ(get("/embedded/cx-logo.png").header("Content-type"), "image/png");
}

// The health URL of a load balancer or proxy: a public static file, so a
// check needs no credentials and starts no database program.
TEST_F(InstalledServer, HealthUrlAnswersOk)
{
    for (const char *method : {"GET", "HEAD"}) {
        Response health = serve(install, std::string(method) + " /static/health.txt HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(health.status, 200) << method << "\n" << health.raw << install.log();
        EXPECT_EQ(health.header("Content-type"), "text/plain") << method;
        EXPECT_EQ(health.body, method == std::string("GET") ? "OK\n" : "") << method;
    }
}

TEST_F(InstalledServer, DashboardAsksForCredentials)
{
    Response dashboard = get("/config");
    EXPECT_EQ(dashboard.status, 401) << dashboard.raw;
    EXPECT_EQ(dashboard.header("WWW-Authenticate"), "Basic realm=\"VozOzadur\"");
}

// The shipped wiring of the dashboard's credentials, with the static module
// standing in for the dashboard (which checks nothing itself): the
// generated password, one set with cxpasswd, and the locked fallback when
// the password file is gone.
TEST_F(InstalledServer, AdministratorPasswordGuardsTheConfigHandler)
{
    std::string main_config = install.read("cx_voduzo.conf");
    ASSERT_NE(main_config.find("config   = \"mod_config\""), std::string::npos);
    install.write("cx_voduzo.conf", replace_all(main_config, "config   = \"mod_config\"", "config = \"mod_static\"") +
                                        "[config]\nDirectory = \"static\"\nDefaultResource = \"index.html\"\n"
                                        "DefaultMime = \"text/plain\"\n");

    EXPECT_EQ(get("/config").status, 401);
    EXPECT_EQ(get_as("/config", "admin:" + password).status, 200);
    for (const std::string &credentials :
         std::vector<std::string>{"admin:wrong", "root:" + password, ":", "admin:", "admin:$locked$"})
        EXPECT_EQ(get_as("/config", credentials).status, 401) << credentials;

    std::string tool = install.path("bin/cxpasswd") + " -b '" + install.dir() + "'";
    RunResult kept = run_shell("echo other | " + tool + " -s -k");
    EXPECT_EQ(kept.exit_status, 0) << kept.output;
    EXPECT_EQ(get_as("/config", "admin:other").status, 401);
    RunResult changed = run_shell("echo 'n3w pass:word' | " + tool + " -s");
    EXPECT_EQ(changed.exit_status, 0) << changed.output;
    EXPECT_EQ(changed.output.find("n3w"), std::string::npos) << changed.output;
    EXPECT_EQ(get_as("/config", "admin:n3w pass:word").status, 200);
    EXPECT_EQ(get_as("/config", "admin:" + password).status, 401);
    // Fewer than 12 characters are refused, and the password stays.
    RunResult refused = run_shell("echo 'eleven char' | " + tool + " -s");
    EXPECT_EQ(refused.exit_status, 1) << refused.output;
    EXPECT_NE(refused.output.find("cxpasswd: the password must be at least 12 characters long"), std::string::npos)
        << refused.output;
    EXPECT_EQ(get_as("/config", "admin:n3w pass:word").status, 200);
    EXPECT_EQ(file_mode(install.path("config/admin_password.conf")), 0600);

    fs::remove(install.path("config/admin_password.conf"));
    for (const char *credentials : {"admin:n3w pass:word", ":", "admin:", "admin:$locked$"})
        EXPECT_EQ(get_as("/config", credentials).status, 401) << credentials;
}

// The longest password cxpasswd takes is one a browser can send: set,
// then used; one byte more is refused and the password stays. A password
// file that is a link to nothing is reported, not "kept".
TEST_F(InstalledServer, PasswordLimitsHoldEndToEnd)
{
    std::string main_config = install.read("cx_voduzo.conf");
    install.write("cx_voduzo.conf", replace_all(main_config, "config   = \"mod_config\"", "config = \"mod_static\"") +
                                        "[config]\nDirectory = \"static\"\nDefaultResource = \"index.html\"\n"
                                        "DefaultMime = \"text/plain\"\n");
    std::string tool = install.path("bin/cxpasswd") + " -b '" + install.dir() + "'";
    const std::string longest(256, 'p');
    RunResult set = run_shell("echo '" + longest + "' | " + tool + " -s");
    EXPECT_EQ(set.exit_status, 0) << set.output;
    EXPECT_EQ(get_as("/config", "admin:" + longest).status, 200);

    RunResult refused = run_shell("echo '" + longest + "q' | " + tool + " -s");
    EXPECT_EQ(refused.exit_status, 1) << refused.output;
    EXPECT_NE(refused.output.find("cxpasswd: the password must be at most 256 bytes long"), std::string::npos)
        << refused.output;
    EXPECT_EQ(get_as("/config", "admin:" + longest).status, 200);

    const std::string file = install.path("config/admin_password.conf");
    fs::remove(file);
    fs::create_symlink(install.path("config/nowhere.conf"), file);
    RunResult dangling = run_shell(tool + " -k");
    EXPECT_EQ(dangling.exit_status, 1) << dangling.output;
    EXPECT_NE(dangling.output.find("is a link to a file that does not exist"), std::string::npos) << dangling.output;
    EXPECT_EQ(dangling.output.find("Keeping"), std::string::npos) << dangling.output;
    EXPECT_FALSE(fs::exists(install.path("config/nowhere.conf")));
}

// xinetd's own default rate (50 connections a second) would switch the
// service off for 10 seconds well before this many back-to-back requests.
TEST(Deployment, XinetdServiceServesABusyStreamOfRequests)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "xinetd must run as root";
    if (access("/usr/sbin/xinetd", X_OK) != 0)
        GTEST_SKIP() << "xinetd is not installed (scripts/run-tests.sh installs it)";
    Installation install;
    RunResult installed = install_into(install);
    ASSERT_EQ(installed.exit_status, 0) << installed.output;

    int port = 0;
    auto xinetd = listening_on_free_port(
        port,
        [&](int candidate) -> std::unique_ptr<Foreground> {
            std::string service = file_text(source_path("deploy/xinetd/cxvoduzo"));
            service = replace_all(service, "/usr/local/cxvoduzo", install.dir());
            service = std::regex_replace(service, std::regex("(\n +port += )8080\n"),
                                         "$01" + std::to_string(candidate) + "\n");
            service = std::regex_replace(service, std::regex("(\n +(user|group) += )cxvoduzo(?=\n)"), "$01root");
            service = std::regex_replace(service, std::regex("(\n +log_type += ).*\n"),
                                         "$01FILE " + install.path("xinetd.log") + "\n");
            EXPECT_NE(service.find(std::to_string(candidate)), std::string::npos);
            std::string config = install.write("xinetd.conf", "defaults\n{\n}\n" + service);
            install.write("xinetd-global.log", ""); // a start on an earlier port may have failed
            return std::make_unique<Foreground>(
                std::vector<std::string>{"/usr/sbin/xinetd", "-dontfork", "-filelog", install.path("xinetd-global.log"),
                                         "-f", config, "-pidfile", install.path("xinetd.pid")});
        },
        [&] {
            // xinetd stays up when its service cannot bind, and says so.
            return file_text(install.path("xinetd-global.log")).find("failed to start") != std::string::npos;
        });
    ASSERT_NE(xinetd, nullptr) << install.read("xinetd-global.log");

    const std::string welcome = file_text(source_path(welcome_page));
    for (int i = 0; i < 150; i++) {
        Response page = send_request(port, "GET / HTTP/1.0\r\n\r\n");
        ASSERT_EQ(page.status, 200) << "request " << i << "\n" << install.read("xinetd.log");
        ASSERT_EQ(page.body, welcome);
    }
    // The shipped configuration's access log, inside the installation, has
    // a line for every request.
    std::string access = install.read("log/access.log");
    EXPECT_EQ(std::count(access.begin(), access.end(), '\n'), 150) << access.substr(0, 1000);
    // xinetd reads past what it does not understand, with a warning.
    std::string parse_log = install.read("xinetd-global.log");
    EXPECT_EQ(parse_log.find("WARNING"), std::string::npos) << parse_log;
    EXPECT_EQ(parse_log.find("ERROR"), std::string::npos) << parse_log;
}

// The units as systemd reads them, and the service's command line run the
// way the socket unit runs it (one process per accepted connection, the
// connection on standard input and output).
TEST(Deployment, SystemdUnitsServeTheInstallation)
{
    if (access("/usr/bin/systemd-analyze", X_OK) != 0 || access("/usr/bin/systemd-socket-activate", X_OK) != 0)
        GTEST_SKIP() << "systemd's tools are not installed";
    Installation install;
    RunResult installed = install_into(install);
    ASSERT_EQ(installed.exit_status, 0) << installed.output;

    std::string service = file_text(source_path("deploy/systemd/cxvoduzo@.service"));
    service = replace_all(service, "/usr/local/cxvoduzo", install.dir());
    install.write("units/cxvoduzo@.service", service);
    install.write("units/cxvoduzo.socket", file_text(source_path("deploy/systemd/cxvoduzo.socket")));
    RunResult verify = run_shell("systemd-analyze verify '" + install.path("units/cxvoduzo.socket") + "' '" +
                                 install.path("units/cxvoduzo@.service") + "'");
    EXPECT_EQ(verify.exit_status, 0) << verify.output;
    EXPECT_EQ(verify.output, "");

    std::smatch exec;
    ASSERT_TRUE(std::regex_search(service, exec, std::regex("\nExecStart=(.*)\n")));
    int port = 0;
    auto activator = listening_on_free_port(port, [&](int candidate) {
        std::vector<std::string> argv = {"/usr/bin/systemd-socket-activate", "--accept", "--inetd",
                                         "--listen=127.0.0.1:" + std::to_string(candidate)};
        std::istringstream words(exec[1].str());
        for (std::string word; words >> word;)
            argv.push_back(word);
        return std::make_unique<Foreground>(argv);
    });
    ASSERT_NE(activator, nullptr);
    Response page = send_request(port, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(page.status, 200) << page.raw;
    EXPECT_EQ(page.body, file_text(source_path(welcome_page)));

    // Both logs are the installation's own, in its log/ directory.
    EXPECT_EQ(send_request(port, "GET /nowhere/x HTTP/1.0\r\n\r\n").status, 404);
    EXPECT_NE(install.read("log/cxvoduzo.log").find("Unsupported handler \"nowhere\""), std::string::npos)
        << install.read("log/cxvoduzo.log");
    std::string access = install.read("log/access.log");
    EXPECT_NE(access.find("\"GET / HTTP/1.0\" 200 "), std::string::npos) << access;
    EXPECT_NE(access.find("\"GET /nowhere/x HTTP/1.0\" 404 "), std::string::npos) << access;
}

} // namespace

// The Debian package on this machine: built by scripts/package.sh,
// installed with dpkg, served through its xinetd service, upgraded over
// itself keeping the administrator's files, removed and purged until
// nothing of it is left. It changes the machine (an account, /etc, /usr,
// /var), so it runs only as root and never where a cxvoduzo package, the
// account or its directories already exist; whatever happens, it purges
// what it installed.
#include "harness.h"

#include <csignal>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char xinetd_binary[] = "/usr/sbin/xinetd";
const std::string work_dir = std::string(CX_BUILD_DIR) + "/package";
// Left while the package installed by this test is on the machine, so that
// a run killed half-way is cleaned up by the next one.
const std::string installed_mark = work_dir + "/installed-by-test";

RunResult shell(const std::string &command)
{
    return run_binary("/bin/sh", {"-c", command});
}

bool exists(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// "owner:group mode" of a path, or "missing".
std::string owner_and_mode(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return "missing";
    const struct passwd *user = getpwuid(status.st_uid);
    const struct group *group = getgrgid(status.st_gid);
    char mode[8];
    snprintf(mode, sizeof mode, "%o", status.st_mode & 07777);
    return std::string(user ? user->pw_name : std::to_string(status.st_uid)) + ":" +
           (group ? group->gr_name : std::to_string(status.st_gid)) + " " + mode;
}

std::string link_target(const std::string &path)
{
    char target[4096];
    ssize_t size = readlink(path.c_str(), target, sizeof target);
    return size < 0 ? "" : std::string(target, (size_t)size);
}

std::string package_status()
{
    return shell("dpkg-query -W -f='${db:Status-Status}' cxvoduzo 2>/dev/null").output;
}

class PackageInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "package test skipped: it installs a package and must run as root";
        if (access(xinetd_binary, X_OK) != 0)
            GTEST_SKIP() << "package test skipped: " << xinetd_binary
                         << " is not installed (scripts/run-tests.sh installs it)";
        if (exists(installed_mark))
            purge();
        std::string status = package_status();
        if (!status.empty() && status != "not-installed")
            GTEST_SKIP() << "package test skipped: a cxvoduzo package is on this machine (" << status << ")";
        if (getpwnam("cxvoduzo") || getgrnam("cxvoduzo"))
            GTEST_SKIP() << "package test skipped: the account cxvoduzo exists on this machine";
        for (const char *path : {"/usr/lib/cxvoduzo", "/etc/cxvoduzo", "/var/lib/cxvoduzo", "/usr/share/cxvoduzo"})
            if (exists(path))
                GTEST_SKIP() << "package test skipped: " << path << " exists on this machine";
    }

    void TearDown() override
    {
        stop_xinetd();
        if (exists(installed_mark))
            purge();
    }

    void purge()
    {
        RunResult run = shell("dpkg --purge cxvoduzo");
        EXPECT_EQ(run.exit_status, 0) << run.output;
        unlink(installed_mark.c_str());
    }

    RunResult install_package()
    {
        write_file(installed_mark, deb);
        return shell("dpkg -i '" + deb + "'");
    }

    // The installed xinetd service, on a free loopback port instead of
    // 8080 (which another server of this machine may hold).
    void start_xinetd()
    {
        std::string service = read_file("/etc/xinetd.d/cxvoduzo");
        for (int attempt = 0; attempt < 5; attempt++) {
            port = free_port();
            std::string config =
                std::regex_replace(service, std::regex(R"(\n\s*port\s*=\s*8080\n)"),
                                   "\n    port = " + std::to_string(port) + "\n    bind = 127.0.0.1\n");
            ASSERT_NE(config, service) << "no port 8080 in the xinetd service:\n" << service;
            write_file(scratch.path("xinetd.conf"), config);
            write_file(scratch.path("xinetd.log"), "");
            xinetd = fork();
            if (xinetd == 0) {
                execl(xinetd_binary, xinetd_binary, "-dontfork", "-f", scratch.path("xinetd.conf").c_str(), "-pidfile",
                      scratch.path("xinetd.pid").c_str(), "-filelog", scratch.path("xinetd.log").c_str(),
                      (char *)nullptr);
                _exit(127);
            }
            if (wait_for_listener(xinetd, port, [&] {
                    return read_file(scratch.path("xinetd.log")).find("failed to start") != std::string::npos;
                }))
                return;
            stop_xinetd();
        }
        FAIL() << "xinetd did not listen:\n" << read_file(scratch.path("xinetd.log"));
    }

    void stop_xinetd()
    {
        if (xinetd > 0) {
            kill(xinetd, SIGTERM);
            waitpid(xinetd, nullptr, 0);
        }
        xinetd = -1;
    }

    Response get(const std::string &target, const std::string &headers = "")
    {
        return send_request(port, "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
    }

    Installation scratch;
    std::string deb;
    pid_t xinetd = -1;
    int port = 0;
};

TEST_F(PackageInstall, InstallsServesUpgradesAndPurgesCleanly)
{
    // Built and checked by lintian (package.sh fails on a lintian error).
    RunResult build =
        shell("'" + source_path("scripts/package.sh") + "' '" + work_dir + "/out' --work '" + work_dir + "/work' 2>&1");
    ASSERT_EQ(build.exit_status, 0) << build.output;
    std::smatch built;
    ASSERT_TRUE(std::regex_search(build.output, built, std::regex(R"(Package: (\S+\.deb)\n)"))) << build.output;
    deb = built[1];

    RunResult install = install_package();
    ASSERT_EQ(install.exit_status, 0) << install.output;
    std::smatch printed;
    ASSERT_TRUE(std::regex_search(install.output, printed, std::regex(R"(user: admin  password: (\w+)\n)")))
        << install.output;
    const std::string password = printed[1];

    // The account.
    const struct passwd *account = getpwnam("cxvoduzo");
    ASSERT_NE(account, nullptr);
    const struct group *group = getgrnam("cxvoduzo");
    ASSERT_NE(group, nullptr);
    const uid_t uid = account->pw_uid;
    const gid_t gid = group->gr_gid;
    EXPECT_LT(uid, 1000u);
    EXPECT_EQ(account->pw_gid, gid);
    EXPECT_STREQ(account->pw_shell, "/usr/sbin/nologin");
    EXPECT_STREQ(account->pw_dir, "/var/lib/cxvoduzo");

    // Files, owners and modes: the programs and the release stay root's,
    // what the server writes is the account's.
    struct Expected {
        const char *path;
        const char *owner_and_mode;
    };
    const Expected files[] = {
        {"/usr/lib/cxvoduzo/bin/cxvoduzo", "root:root 755"},
        {"/usr/lib/cxvoduzo/bin/cxlocaldb", "root:root 755"},
        {"/usr/lib/cxvoduzo/bin/cxpasswd", "root:root 755"},
        {"/usr/lib/cxvoduzo/core/LOCAL/platform.conf", "root:root 644"},
        {"/usr/lib/cxvoduzo/packages/cxdemo.pkg", "root:root 644"},
        {"/var/lib/cxvoduzo/docroot/static/index.html", "root:root 644"},
        {"/etc/cxvoduzo/cx_voduzo.conf", "cxvoduzo:cxvoduzo 644"},
        {"/etc/cxvoduzo/config", "cxvoduzo:cxvoduzo 700"},
        {"/etc/cxvoduzo/config/admin_password.conf", "cxvoduzo:cxvoduzo 600"},
        {"/etc/cxvoduzo/config/dbc_database.conf", "cxvoduzo:cxvoduzo 600"},
        {"/var/lib/cxvoduzo/docroot", "cxvoduzo:cxvoduzo 755"},
        {"/var/lib/cxvoduzo/localdb", "cxvoduzo:cxvoduzo 755"},
        {"/var/log/cx_voduzo", "cxvoduzo:cxvoduzo 640"},
        {"/var/log/cx_voduzo.access", "cxvoduzo:cxvoduzo 640"},
        {"/lib/systemd/system/cxvoduzo.socket", "root:root 644"},
        {"/lib/systemd/system/cxvoduzo@.service", "root:root 644"},
        {"/etc/xinetd.d/cxvoduzo", "root:root 644"},
        {"/etc/logrotate.d/cxvoduzo", "root:root 644"},
        {"/usr/share/man/man8/cxvoduzo.8.gz", "root:root 644"},
        {"/usr/share/man/man8/cxpasswd.8.gz", "root:root 644"},
        {"/usr/share/doc/cxvoduzo/copyright", "root:root 644"},
    };
    for (const Expected &file : files)
        EXPECT_EQ(owner_and_mode(file.path), file.owner_and_mode) << file.path;
    const Expected links[] = {
        {"/usr/lib/cxvoduzo/cx_voduzo.conf", "/etc/cxvoduzo/cx_voduzo.conf"},
        {"/usr/lib/cxvoduzo/config", "/etc/cxvoduzo/config"},
        {"/usr/lib/cxvoduzo/docroot", "/var/lib/cxvoduzo/docroot"},
        {"/usr/lib/cxvoduzo/localdb", "/var/lib/cxvoduzo/localdb"},
        {"/usr/sbin/cxvoduzo", "../lib/cxvoduzo/bin/cxvoduzo"},
        {"/usr/sbin/cxpasswd", "../lib/cxvoduzo/bin/cxpasswd"},
    };
    for (const Expected &link : links)
        EXPECT_EQ(link_target(link.path), link.owner_and_mode) << link.path;

    // The units name the installation, and the socket is enabled; systemd
    // is not running here, so xinetd's service is installed instead.
    const std::string command = "/usr/lib/cxvoduzo/bin/cxvoduzo -b /usr/lib/cxvoduzo -l /var/log/cx_voduzo";
    std::string service_unit = read_file("/lib/systemd/system/cxvoduzo@.service");
    EXPECT_NE(service_unit.find("\nExecStart=" + command + "\n"), std::string::npos) << service_unit;
    EXPECT_NE(service_unit.find("\nUser=cxvoduzo\n"), std::string::npos) << service_unit;
    EXPECT_NE(read_file("/lib/systemd/system/cxvoduzo.socket").find("\nAccept=yes\n"), std::string::npos);
    EXPECT_TRUE(exists("/etc/systemd/system/sockets.target.wants/cxvoduzo.socket"));
    if (access("/usr/bin/systemd-analyze", X_OK) == 0) {
        RunResult verify =
            shell("systemd-analyze verify /lib/systemd/system/cxvoduzo.socket /lib/systemd/system/cxvoduzo@.service");
        EXPECT_EQ(verify.output, "");
        EXPECT_EQ(verify.exit_status, 0);
    }
    std::string xinetd_service = read_file("/etc/xinetd.d/cxvoduzo");
    EXPECT_TRUE(std::regex_search(xinetd_service, std::regex(R"(\n\s*server\s*=\s*/usr/lib/cxvoduzo/bin/cxvoduzo\n)")))
        << xinetd_service;
    EXPECT_TRUE(std::regex_search(xinetd_service, std::regex(R"(\n\s*user\s*=\s*cxvoduzo\n)"))) << xinetd_service;

    // Served as the account: the welcome page, and the dashboard behind the
    // printed password.
    start_xinetd();
    Response welcome = get("/");
    EXPECT_EQ(welcome.status, 200) << welcome.raw;
    EXPECT_EQ(welcome.body, read_file("/var/lib/cxvoduzo/docroot/static/index.html"));
    EXPECT_NE(read_file("/var/log/cx_voduzo.access").find("\"GET / HTTP/1.0\" 200 "), std::string::npos);
    std::string encoded = shell("printf 'admin:%s' '" + password + "' | base64 -w0").output;
    const std::string admin = "Authorization: Basic " + encoded + "\r\n";
    EXPECT_EQ(get("/config", admin).status, 200);
    EXPECT_EQ(get("/config", "Authorization: Basic YWRtaW46d3Jvbmc=\r\n").status, 401);
    // The LOCAL platform's default account, as the dashboard sets it up.
    RunResult setup = shell("runuser -u cxvoduzo -- /usr/lib/cxvoduzo/bin/cxlocaldb -a /usr/lib/cxvoduzo/localdb "
                            "CXAPPS.SETUP");
    EXPECT_EQ(setup.exit_status, 0) << setup.output;

    // The administrator's changes: an application with its handler file
    // and pages, data of the LOCAL account, an edited main configuration.
    std::string configuration =
        read_file("/etc/cxvoduzo/cx_voduzo.conf") + "\n; Notes\n%include_config \"notes.conf\"\n";
    write_file("/etc/cxvoduzo/cx_voduzo.conf", configuration);
    write_file("/etc/cxvoduzo/config/notes.conf", "[handlers]\nnotes = \"mod_static\"\n[notes]\n"
                                                  "Directory = \"notes\"\nDefaultMime = \"text/plain\"\n");
    ASSERT_EQ(shell("install -d -o cxvoduzo -g cxvoduzo /var/lib/cxvoduzo/docroot/notes && "
                    "echo kept > /var/lib/cxvoduzo/docroot/notes/index.html && "
                    "echo data > /var/lib/cxvoduzo/localdb/kept")
                  .exit_status,
              0);
    const std::string password_file = read_file("/etc/cxvoduzo/config/admin_password.conf");
    EXPECT_EQ(get("/notes/index.html").body, "kept\n");

    // An upgrade (the same package again) keeps them all.
    RunResult upgrade = install_package();
    ASSERT_EQ(upgrade.exit_status, 0) << upgrade.output;
    EXPECT_EQ(upgrade.output.find("password: "), std::string::npos) << upgrade.output;
    EXPECT_EQ(read_file("/etc/cxvoduzo/cx_voduzo.conf"), configuration);
    EXPECT_EQ(read_file("/etc/cxvoduzo/config/admin_password.conf"), password_file);
    EXPECT_EQ(read_file("/var/lib/cxvoduzo/localdb/kept"), "data\n");
    EXPECT_EQ(owner_and_mode("/etc/cxvoduzo/config"), "cxvoduzo:cxvoduzo 700");
    EXPECT_EQ(get("/notes/index.html").body, "kept\n");
    EXPECT_EQ(get("/config", admin).status, 200);
    stop_xinetd();

    // Removing stops the service and keeps what is the administrator's.
    RunResult remove = shell("dpkg --remove cxvoduzo");
    ASSERT_EQ(remove.exit_status, 0) << remove.output;
    EXPECT_FALSE(exists("/etc/xinetd.d/cxvoduzo"));
    EXPECT_FALSE(exists("/usr/lib/cxvoduzo/bin/cxvoduzo"));
    EXPECT_EQ(read_file("/etc/cxvoduzo/config/admin_password.conf"), password_file);
    EXPECT_NE(getpwnam("cxvoduzo"), nullptr);

    // Purging leaves nothing behind: no file of the package, of the
    // account or made for it (rotated logs too), no unit, no account.
    write_file("/var/log/cx_voduzo.1", "rotated\n");
    chown("/var/log/cx_voduzo.1", uid, gid);
    RunResult purged = shell("dpkg --purge cxvoduzo");
    ASSERT_EQ(purged.exit_status, 0) << purged.output;
    unlink(installed_mark.c_str());
    std::string status = package_status();
    EXPECT_TRUE(status.empty() || status == "not-installed") << status;
    EXPECT_EQ(getpwnam("cxvoduzo"), nullptr);
    EXPECT_EQ(getgrnam("cxvoduzo"), nullptr);
    for (const char *path : {"/usr/lib/cxvoduzo", "/etc/cxvoduzo", "/var/lib/cxvoduzo", "/usr/share/cxvoduzo",
                             "/usr/share/doc/cxvoduzo", "/usr/sbin/cxvoduzo", "/usr/sbin/cxpasswd",
                             "/usr/share/man/man8/cxvoduzo.8.gz", "/usr/share/man/man8/cxpasswd.8.gz",
                             "/lib/systemd/system/cxvoduzo.socket", "/lib/systemd/system/cxvoduzo@.service",
                             "/etc/systemd/system/sockets.target.wants/cxvoduzo.socket", "/etc/xinetd.d/cxvoduzo",
                             "/etc/xinetd.d/cxvoduzo.dpkg-remove", "/etc/logrotate.d/cxvoduzo", "/var/log/cx_voduzo.1"})
        EXPECT_FALSE(exists(path)) << path;
    // Other programs of this machine may write the default log files anew
    // (as their own); none of the account's is left anywhere.
    RunResult owned = shell("find /etc /var/log /var/lib /usr/lib /usr/share /lib/systemd -xdev \\( -uid " +
                            std::to_string(uid) + " -o -gid " + std::to_string(gid) + " \\) -print");
    EXPECT_EQ(owned.output, "");
}

} // namespace

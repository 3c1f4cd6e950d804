// SPDX-License-Identifier: Apache-2.0
// The Debian package on this machine: built by scripts/package.sh,
// installed with dpkg, served on port 8080 through its xinetd service by
// the machine's xinetd (running before the installation, or stopped and
// started by it), upgraded over itself keeping the administrator's files,
// removed and purged until nothing of it is left. It changes the machine
// (an account, /etc, /usr, /var, the xinetd daemon, policy-rc.d for the
// time of a test), so it runs only as root and never where a cxvoduzo
// package, the account or its directories already exist, where xinetd
// runs already or port 8080 is taken; whatever happens, it purges what it
// installed, stops the xinetd it started and puts policy-rc.d back.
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
const char xinetd_pid_file[] = "/run/xinetd.pid";
// The machine's policy for maintainer scripts starting services: Docker
// images forbid every start. Set aside for the time of a test.
const char policy_file[] = "/usr/sbin/policy-rc.d";
const int package_port = 8080;
const std::string work_dir = std::string(CX_BUILD_DIR) + "/package";
// Left while the package installed by this test is on the machine, so that
// a run killed half-way is cleaned up by the next one.
const std::string installed_mark = work_dir + "/installed-by-test";
const std::string saved_policy = work_dir + "/policy-rc.d.saved";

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

bool xinetd_running()
{
    return shell(std::string("[ -r ") + xinetd_pid_file + " ] && kill -0 \"$(cat " + xinetd_pid_file + ")\"")
               .exit_status == 0;
}

bool port_taken(int port)
{
    return shell("ss -Hltn 'sport = :" + std::to_string(port) + "' | grep -q .").exit_status == 0;
}

// Built once for all the tests (package.sh fails on a lintian error).
const std::string &built_package()
{
    static std::string deb;
    if (!deb.empty())
        return deb;
    RunResult build =
        shell("'" + source_path("scripts/package.sh") + "' '" + work_dir + "/out' --work '" + work_dir + "/work' 2>&1");
    EXPECT_EQ(build.exit_status, 0) << build.output;
    std::smatch built;
    if (std::regex_search(build.output, built, std::regex(R"(Package: (\S+\.deb)\n)")))
        deb = built[1];
    else
        ADD_FAILURE() << build.output;
    return deb;
}

// The line the installation ends with when the dashboard is served.
std::regex served_line(const std::string &login)
{
    return std::regex("\nThe dashboard: http://localhost:8080/config, user admin, " + login + "\n");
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
        if (exists(saved_policy))
            restore_policy();
        if (exists(installed_mark))
            purge();
        if (xinetd_running())
            GTEST_SKIP() << "package test skipped: xinetd runs on this machine";
        if (port_taken(package_port))
            GTEST_SKIP() << "package test skipped: port " << package_port << " is taken on this machine";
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
        if (started_xinetd)
            stop_xinetd();
        if (exists(installed_mark))
            purge();
        if (exists(saved_policy))
            restore_policy();
    }

    // Until restore_policy, maintainer scripts may start services, or
    // (deny) may not.
    void set_policy(bool deny)
    {
        if (exists(policy_file) && !exists(saved_policy)) {
            ASSERT_EQ(shell(std::string("mv ") + policy_file + " '" + saved_policy + "'").exit_status, 0);
        }
        if (!exists(saved_policy))
            write_file(saved_policy, ""); // none to put back
        unlink(policy_file);
        if (deny) {
            write_file(policy_file, "#!/bin/sh\nexit 101\n");
            chmod(policy_file, 0755);
        }
    }

    void restore_policy()
    {
        unlink(policy_file);
        if (read_file(saved_policy).empty())
            unlink(saved_policy.c_str());
        else
            EXPECT_EQ(shell(std::string("mv '") + saved_policy + "' " + policy_file).exit_status, 0);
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

    // The machine's xinetd, as an administrator starts it.
    void start_xinetd()
    {
        RunResult run = shell("service xinetd start 2>&1");
        ASSERT_EQ(run.exit_status, 0) << run.output;
        started_xinetd = true;
        for (int waited = 0; waited < 100 && !xinetd_running(); waited++)
            usleep(100 * 1000);
        ASSERT_TRUE(xinetd_running()) << run.output;
    }

    void stop_xinetd()
    {
        RunResult run = shell("service xinetd stop 2>&1");
        EXPECT_EQ(run.exit_status, 0) << run.output;
        started_xinetd = false;
        EXPECT_TRUE(wait_for_no_listener(package_port, 10000));
    }

    Response get(const std::string &target, const std::string &headers = "")
    {
        return send_request(port, "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
    }

    std::string deb;
    bool started_xinetd = false;
    int port = package_port;
};

// With xinetd running, the installation adds the service to it and says
// where the dashboard is, with the new password.
TEST_F(PackageInstall, InstallsServesUpgradesAndPurgesCleanly)
{
    deb = built_package();
    ASSERT_FALSE(deb.empty());
    set_policy(false);
    start_xinetd();

    RunResult install = install_package();
    ASSERT_EQ(install.exit_status, 0) << install.output;
    std::smatch printed;
    ASSERT_TRUE(std::regex_search(install.output, printed, served_line(R"(password (\w+) \(shown only this once\))")))
        << install.output;
    const std::string password = printed[1];
    EXPECT_NE(install.output.find("It answers the clients that DashboardClients names in "
                                  "/etc/cxvoduzo/cx_voduzo.conf (this machine as shipped).\n"),
              std::string::npos)
        << install.output;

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
        {"/usr/share/cxvoduzo/docroot/static/index.html", "root:root 644"},
        {"/usr/share/cxvoduzo/docroot/static/health.txt", "root:root 644"},
        {"/var/lib/cxvoduzo", "root:root 755"},
        {"/var/lib/cxvoduzo/docroot/static", "cxvoduzo:cxvoduzo 755"},
        {"/var/lib/cxvoduzo/docroot/static/index.html", "cxvoduzo:cxvoduzo 644"},
        {"/var/lib/cxvoduzo/docroot/static/health.txt", "cxvoduzo:cxvoduzo 644"},
        {"/etc/cxvoduzo/cx_voduzo.conf", "cxvoduzo:cxvoduzo 644"},
        {"/etc/cxvoduzo/config", "cxvoduzo:cxvoduzo 700"},
        {"/etc/cxvoduzo/config/admin_password.conf", "cxvoduzo:cxvoduzo 600"},
        {"/etc/cxvoduzo/config/dbc_database.conf", "cxvoduzo:cxvoduzo 600"},
        {"/var/lib/cxvoduzo/docroot", "cxvoduzo:cxvoduzo 755"},
        {"/var/lib/cxvoduzo/localdb", "cxvoduzo:cxvoduzo 755"},
        {"/var/log/cxvoduzo", "cxvoduzo:cxvoduzo 750"},
        {"/var/log/cxvoduzo/cxvoduzo.log", "cxvoduzo:cxvoduzo 640"},
        {"/var/log/cxvoduzo/access.log", "cxvoduzo:cxvoduzo 640"},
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
        {"/usr/lib/cxvoduzo/log", "/var/log/cxvoduzo"},
        {"/usr/sbin/cxvoduzo", "../lib/cxvoduzo/bin/cxvoduzo"},
        {"/usr/sbin/cxpasswd", "../lib/cxvoduzo/bin/cxpasswd"},
    };
    for (const Expected &link : links)
        EXPECT_EQ(link_target(link.path), link.owner_and_mode) << link.path;

    // The units name the installation, and the socket is enabled; systemd
    // is not running here, so xinetd's service is installed instead.
    const std::string command = "/usr/lib/cxvoduzo/bin/cxvoduzo -b /usr/lib/cxvoduzo";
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
    // The logs rotate in the package's own directory, as the account.
    std::string rotation = read_file("/etc/logrotate.d/cxvoduzo");
    EXPECT_NE(rotation.find("\n/var/log/cxvoduzo/*.log {\n"), std::string::npos) << rotation;
    EXPECT_NE(rotation.find("\n    su cxvoduzo cxvoduzo\n"), std::string::npos) << rotation;
    // The dashboard answers this machine alone.
    EXPECT_TRUE(std::regex_search(read_file("/etc/cxvoduzo/cx_voduzo.conf"),
                                  std::regex(R"(\nDashboardClients\s*=\s*127\.0\.0\.0/8 ::1\n)")));

    // Served as the account: the welcome page, and the dashboard behind the
    // printed password.
    Response welcome = get("/");
    EXPECT_EQ(welcome.status, 200) << welcome.raw;
    EXPECT_EQ(welcome.body, read_file("/var/lib/cxvoduzo/docroot/static/index.html"));
    EXPECT_NE(read_file("/var/log/cxvoduzo/access.log").find("\"GET / HTTP/1.0\" 200 "), std::string::npos);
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
    EXPECT_TRUE(std::regex_search(upgrade.output,
                                  served_line(R"(the password kept from before \(bin/cxpasswd sets a new one\))")))
        << upgrade.output;
    EXPECT_EQ(read_file("/etc/cxvoduzo/cx_voduzo.conf"), configuration);
    EXPECT_EQ(read_file("/etc/cxvoduzo/config/admin_password.conf"), password_file);
    EXPECT_EQ(read_file("/var/lib/cxvoduzo/localdb/kept"), "data\n");
    EXPECT_EQ(owner_and_mode("/etc/cxvoduzo/config"), "cxvoduzo:cxvoduzo 700");
    EXPECT_EQ(get("/notes/index.html").body, "kept\n");
    EXPECT_EQ(get("/config", admin).status, 200);

    // The account replaces what it owns by links to a directory of root's:
    // an upgrade writes, chowns and chmods nothing through them.
    char outside_pattern[] = "/tmp/cxvoduzo-package-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside_pattern), nullptr);
    const std::string outside = outside_pattern;
    write_file(outside + "/kept.txt", "root's\n");
    // Its entries with owner, mode and times, and its own.
    auto listing = [&outside] {
        return shell("ls -ln --full-time '" + outside + "'; stat -c '%u %g %a' '" + outside + "'").output;
    };
    const std::string outside_before = listing();
    struct Planted {
        const char *path;
        const char *target_in_outside;
    };
    const Planted planted[] = {
        {"/var/lib/cxvoduzo/docroot/static", ""},
        {"/var/log/cxvoduzo/access.log", "/access.log"},
        {"/etc/cxvoduzo/config/dbc_database.conf", "/dbc_database.conf"},
    };
    for (const Planted &link : planted) {
        const std::string path = link.path;
        RunResult made = shell("runuser -u cxvoduzo -- sh -c 'rm -r " + path + " && ln -s " + outside +
                               link.target_in_outside + " " + path + "'");
        ASSERT_EQ(made.exit_status, 0) << path << "\n" << made.output;
    }
    RunResult over_links = install_package();
    EXPECT_EQ(over_links.exit_status, 0) << over_links.output;
    EXPECT_EQ(listing(), outside_before) << over_links.output;
    for (const Planted &link : planted)
        EXPECT_EQ(link_target(link.path), outside + link.target_in_outside) << link.path;
    shell("rm -r '" + outside + "'");

    // Removing stops the service and keeps what is the administrator's.
    RunResult remove = shell("dpkg --remove cxvoduzo");
    ASSERT_EQ(remove.exit_status, 0) << remove.output;
    EXPECT_FALSE(exists("/etc/xinetd.d/cxvoduzo"));
    EXPECT_TRUE(wait_for_no_listener(package_port, 10000));
    EXPECT_FALSE(exists("/usr/lib/cxvoduzo/bin/cxvoduzo"));
    EXPECT_EQ(read_file("/etc/cxvoduzo/config/admin_password.conf"), password_file);
    EXPECT_NE(getpwnam("cxvoduzo"), nullptr);

    // Purging leaves nothing behind: no file of the package, of the
    // account or made for it (rotated logs too), no unit, no account; and
    // nothing of /var/log that is not its own, like the log of another
    // installation.
    write_file("/var/log/cxvoduzo/access.log.1", "rotated\n");
    chown("/var/log/cxvoduzo/access.log.1", uid, gid);
    const std::string foreign = "/var/log/cx_voduzo.access.package-test";
    ASSERT_FALSE(exists(foreign)) << foreign << " exists on this machine";
    write_file(foreign, "another installation's line\n");
    RunResult purged = shell("dpkg --purge cxvoduzo");
    ASSERT_EQ(purged.exit_status, 0) << purged.output;
    unlink(installed_mark.c_str());
    EXPECT_EQ(read_file(foreign), "another installation's line\n");
    unlink(foreign.c_str());
    std::string status = package_status();
    EXPECT_TRUE(status.empty() || status == "not-installed") << status;
    EXPECT_EQ(getpwnam("cxvoduzo"), nullptr);
    EXPECT_EQ(getgrnam("cxvoduzo"), nullptr);
    for (const char *path : {"/usr/lib/cxvoduzo", "/etc/cxvoduzo", "/var/lib/cxvoduzo", "/usr/share/cxvoduzo",
                             "/usr/share/doc/cxvoduzo", "/usr/sbin/cxvoduzo", "/usr/sbin/cxpasswd",
                             "/usr/share/man/man8/cxvoduzo.8.gz", "/usr/share/man/man8/cxpasswd.8.gz",
                             "/lib/systemd/system/cxvoduzo.socket", "/lib/systemd/system/cxvoduzo@.service",
                             "/etc/systemd/system/sockets.target.wants/cxvoduzo.socket", "/etc/xinetd.d/cxvoduzo",
                             "/etc/xinetd.d/cxvoduzo.dpkg-remove", "/etc/logrotate.d/cxvoduzo", "/var/log/cxvoduzo"})
        EXPECT_FALSE(exists(path)) << path;
    // None of the account's files is left anywhere.
    RunResult owned = shell("find /etc /var/log /var/lib /usr/lib /usr/share /lib/systemd -xdev \\( -uid " +
                            std::to_string(uid) + " -o -gid " + std::to_string(gid) + " \\) -print");
    EXPECT_EQ(owned.output, "");
}

// xinetd installed and enabled but stopped: the installation starts it
// and the dashboard is served.
TEST_F(PackageInstall, StartsAStoppedXinetd)
{
    deb = built_package();
    ASSERT_FALSE(deb.empty());
    set_policy(false);
    RunResult install = install_package();
    started_xinetd = xinetd_running();
    ASSERT_EQ(install.exit_status, 0) << install.output;
    EXPECT_TRUE(std::regex_search(install.output, served_line(R"(password \w+ \(shown only this once\))")))
        << install.output;
    EXPECT_TRUE(started_xinetd);
    Response welcome = get("/");
    EXPECT_EQ(welcome.status, 200) << welcome.raw;
    EXPECT_EQ(get("/config").status, 401);
}

// Where the machine's policy keeps maintainer scripts from starting
// services, the installation says what to do, and doing it serves.
TEST_F(PackageInstall, SaysHowToStartXinetdWhenItMayNot)
{
    deb = built_package();
    ASSERT_FALSE(deb.empty());
    set_policy(true);
    RunResult install = install_package();
    started_xinetd = xinetd_running();
    ASSERT_EQ(install.exit_status, 0) << install.output;
    EXPECT_FALSE(started_xinetd);
    EXPECT_NE(install.output.find("\nNothing serves port 8080: start xinetd with `service xinetd start`\n"),
              std::string::npos)
        << install.output;
    std::smatch printed;
    ASSERT_TRUE(std::regex_search(install.output, printed,
                                  std::regex(R"(\nThen the dashboard: http://localhost:8080/config, user admin, )"
                                             R"(password (\w+) \(shown only this once\)\n)")))
        << install.output;

    start_xinetd();
    ASSERT_TRUE(wait_for_listener(std::stoi(read_file(xinetd_pid_file)), package_port));
    std::string encoded = shell("printf 'admin:%s' '" + printed[1].str() + "' | base64 -w0").output;
    EXPECT_EQ(get("/config", "Authorization: Basic " + encoded + "\r\n").status, 200);
}

} // namespace

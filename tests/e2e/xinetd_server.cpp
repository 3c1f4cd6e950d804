// SPDX-License-Identifier: Apache-2.0
// xinetd started and stopped for a test.
#include "xinetd_server.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// The path that unavailable() checks for execute permission and that launch() runs in the child.
static const char xinetd_binary[] = "/usr/sbin/xinetd";

// Returns the first reason xinetd cannot run, or an empty string when the process is root and the
// binary is executable. The root check comes first, so a non-root run reports only that, even when
// the binary is also missing.
std::string XinetdServer::unavailable()
{
    if (geteuid() != 0)
        return "xinetd must run as root to start the service as user root";
    if (access(xinetd_binary, X_OK) != 0)
        return std::string(xinetd_binary) + " is not installed (scripts/run-tests.sh installs it)";
    return "";
}

XinetdServer::XinetdServer(const Installation &install, std::vector<std::string> settings)
    : install_(install), settings_(std::move(settings))
{
}

XinetdServer::~XinetdServer()
{
    stop();
}

// The port may be taken between its choice and xinetd's bind: then xinetd
// runs again on another.
bool XinetdServer::start(std::string &error)
{
    // Up to five tries, each on a newly chosen port. service_failed lets wait_for_listener give up
    // early on a try whose service could not bind, and stop() kills and reaps that xinetd before
    // the next try.
    for (int attempt = 0; attempt < 5; attempt++) {
        port_ = free_port();
        launch();
        // A fork failure leaves pid_ at -1, so that try counts as failed without waiting.
        if (pid_ > 0 && wait_for_listener(pid_, port_, [&] { return service_failed(); }))
            return true;
        stop();
    }
    // launch() empties the global log each time, so the message holds only the last try's log.
    error = "xinetd did not listen:\n" + install_.read("xinetd-global.log");
    return false;
}

// xinetd stays up when its service cannot bind, and says so.
bool XinetdServer::service_failed() const
{
    return install_.read("xinetd-global.log").find("failed to start") != std::string::npos;
}

void XinetdServer::launch()
{
    std::vector<std::string> settings = {"user=root",
                                         "-group",
                                         "bind=127.0.0.1",
                                         "port=" + std::to_string(port_),
                                         "server=" + program_path(),
                                         "server_args=-b " + install_.dir() + " -l " + install_.log_path(),
                                         "instances=10",
                                         "per_source=UNLIMITED",
                                         "cps=100 1",
                                         "log_type=FILE " + install_.path("xinetd.log")};
    // The caller's settings follow the test defaults in the list given to xinetd_service.
    settings.insert(settings.end(), settings_.begin(), settings_.end());
    std::string config = install_.write("xinetd.conf", xinetd_service("cxvoduzo-test", settings));
    std::string pid_file = install_.path("xinetd.pid"), global_log = install_.path("xinetd-global.log");
    // This log is emptied before each start, so service_failed never sees a "failed to start" line
    // from an earlier try.
    install_.write("xinetd-global.log", "");
    pid_ = fork();
    // In the child, -dontfork keeps xinetd in this process, so pid_ is the pid that stop() signals
    // and reaps. _exit(127) ends a child whose exec failed without running the parent's exit
    // handlers.
    if (pid_ == 0) {
        execl(xinetd_binary, xinetd_binary, "-dontfork", "-f", config.c_str(), "-pidfile", pid_file.c_str(), "-filelog",
              global_log.c_str(), (char *)nullptr);
        _exit(127);
    }
}

void XinetdServer::stop()
{
    // Only a launched child is signalled and waited for. Resetting pid_ to -1 makes a second call,
    // such as the destructor after an explicit stop(), do nothing.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

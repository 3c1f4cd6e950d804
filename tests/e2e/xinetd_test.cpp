// SPDX-License-Identifier: Apache-2.0
// The inetd contract: a real xinetd on a loopback port starts the program
// for every connection, with the connection on its standard input and
// output.
#include "harness.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

static const char xinetd_binary[] = "/usr/sbin/xinetd";

class Xinetd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "xinetd must run as root to start the service as user root";
        if (access(xinetd_binary, X_OK) != 0)
            GTEST_SKIP() << xinetd_binary << " is not installed (scripts/run-tests.sh installs it)";
        install.write("cx_voduzo.conf", "[handlers]\nmisspelt = mod_statik\n");
        // The port may be taken between its choice and xinetd's bind: then
        // xinetd runs again on another.
        for (int attempt = 0; attempt < 5; attempt++) {
            port = free_port();
            start_xinetd();
            ASSERT_GT(xinetd, 0);
            if (wait_for_listener(xinetd, port, [&] { return service_failed(); }))
                return;
            stop_xinetd();
        }
        FAIL() << "xinetd did not listen:\n" << install.read("xinetd-global.log");
    }

    // xinetd stays up when its service cannot bind, and says so.
    bool service_failed() const
    {
        return install.read("xinetd-global.log").find("failed to start") != std::string::npos;
    }

    void start_xinetd()
    {
        std::string config = install.write(
            "xinetd.conf",
            xinetd_service("cxvoduzo-test",
                           {"user=root", "-group", "bind=127.0.0.1", "port=" + std::to_string(port),
                            "server=" + program_path(), "server_args=-b " + install.dir() + " -l " + install.log_path(),
                            "instances=10", "per_source=UNLIMITED", "cps=100 1",
                            "log_type=FILE " + install.path("xinetd.log")}));
        std::string pid_file = install.path("xinetd.pid"), global_log = install.path("xinetd-global.log");
        install.write("xinetd-global.log", "");
        xinetd = fork();
        if (xinetd == 0) {
            execl(xinetd_binary, xinetd_binary, "-dontfork", "-f", config.c_str(), "-pidfile", pid_file.c_str(),
                  "-filelog", global_log.c_str(), (char *)nullptr);
            _exit(127);
        }
    }

    void stop_xinetd()
    {
        if (xinetd > 0) {
            kill(xinetd, SIGTERM);
            waitpid(xinetd, nullptr, 0);
        }
        xinetd = -1;
    }

    void TearDown() override { stop_xinetd(); }

    Installation install;
    int port = 0;
    pid_t xinetd = -1;
};

TEST_F(Xinetd, ServesEachConnectionWithAFreshProcess)
{
    Response unknown = send_request(port, "GET /x HTTP/1.1\r\nAccept: application/json\r\n\r\n");
    EXPECT_EQ(without_reference(unknown.raw),
              "HTTP/1.1 404 Not Found\r\nStatus: 404\r\nConnection: close\r\nServer: CXAppServer\r\n"
              "Content-type: application/problem+json\r\n\r\n"
              "{\r\n\"status\": 404,\r\n\"title\": \"Unsupported handler \\\"x\\\"\"\r\n}\r\n")
        << install.read("xinetd.log");

    Response module = send_request(port, "GET /misspelt HTTP/1.0\r\nAccept: text/xml\r\n\r\n");
    EXPECT_EQ(module.status_line, "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(module.body.find("<title>Cannot locate a valid initialization routine for handler: mod_statik</title>"),
              std::string::npos);

    // Two log lines, from two processes with their own ids.
    std::string log = install.log();
    size_t first = log.find("Inst("), second = log.find("Inst(", first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(log.substr(first, log.find(')', first) - first), log.substr(second, log.find(')', second) - second));
}

// SPDX-License-Identifier: Apache-2.0
// End-to-end helper: a real xinetd on a free loopback port that starts the
// built program for every connection to serve an installation, from the
// shipped service with the tests' settings (run as root, up to 10
// instances) and the caller's, which replace them. It is stopped when the
// object goes.
#pragma once

#include "harness.h"

#include <string>
#include <sys/types.h>
#include <vector>

class XinetdServer {
public:
    // Why xinetd cannot run here ("" when it can): a test skips with it.
    static std::string unavailable();

    // `settings` as xinetd_service takes them, e.g. "instances=100" or
    // "server=..." for an installed program.
    explicit XinetdServer(const Installation &install, std::vector<std::string> settings = {});
    ~XinetdServer();
    XinetdServer(const XinetdServer &) = delete;
    XinetdServer &operator=(const XinetdServer &) = delete;

    // Starts xinetd; false (with the reason in `error`) when it did not
    // listen after a few ports were tried.
    bool start(std::string &error);
    void stop();
    int port() const { return port_; }

private:
    bool service_failed() const;
    void launch();

    const Installation &install_;
    std::vector<std::string> settings_;
    int port_ = 0;
    pid_t pid_ = -1;
};

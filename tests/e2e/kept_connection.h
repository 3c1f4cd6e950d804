// SPDX-License-Identifier: Apache-2.0
// End-to-end helper: a client of a kept connection. It sends requests and
// reads the answers one at a time, each framed as HTTP/1.1 says (by its
// Content-Length, in chunks, or by the close), the way a browser or a
// proxy reads them; a framing it cannot follow fails the test.
#pragma once

#include "harness.h"

#include <string>
#include <sys/types.h>

class KeptConnection {
public:
    // The program on a loopback connection of its own, as serve runs it.
    explicit KeptConnection(const Installation &install, const ServeOptions &options = {});
    // A running super-server's port.
    explicit KeptConnection(int port);
    ~KeptConnection();
    KeptConnection(const KeptConnection &) = delete;
    KeptConnection &operator=(const KeptConnection &) = delete;

    void send(const std::string &bytes);
    // The next answer, its body decoded from chunks; status 0 when none
    // came. `head`: the answer to a HEAD request, which has no body.
    Response next(bool head = false, int timeout_ms = 20000);
    // True when the server closes the connection without another byte
    // within `timeout_ms`.
    bool closed_by_server(int timeout_ms = 20000);
    // The program's exit status once it ended (-1 for a super-server's
    // connection).
    int wait_for_program();

private:
    bool fill(int timeout_ms);
    bool read_line(std::string &line, int timeout_ms);
    bool read_bytes(size_t count, std::string &out, int timeout_ms);
    bool read_chunks(std::string &body, int timeout_ms);

    int fd_ = -1;
    pid_t child_ = 0;
    std::string input_;
    bool ended_ = false;
};

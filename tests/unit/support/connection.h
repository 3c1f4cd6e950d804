// SPDX-License-Identifier: Apache-2.0
// Unit-test helper: a client connection over a socket pair. The code
// under test reads and writes `stream`; the test sends the client's bytes
// and reads the answer from the other end.
#pragma once

#include "base/files.h"
#include "http/client_stream.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

class Connection {
public:
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // What the client sends, then the end of its input.
    void send(const std::string &input)
    {
        EXPECT_TRUE(write_all(ends_[0], input));
        shutdown(ends_[0], SHUT_WR);
    }

    // The client's end, for input that comes in parts.
    int stream_peer() const { return ends_[0]; }

    // Everything written to the stream so far; ends the stream's output.
    std::string answer()
    {
        shutdown(ends_[1], SHUT_WR);
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = read(ends_[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, (size_t)n);
        return out;
    }

    // What is left of the client's input, read through the stream.
    std::string rest()
    {
        std::string out;
        char buffer[256];
        long n;
        while ((n = stream.read(buffer, sizeof buffer)) > 0)
            out.append(buffer, (size_t)n);
        return out;
    }

private:
    struct SocketPair {
        int ends[2] = {-1, -1};
        SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
        ~SocketPair()
        {
            close(ends[0]);
            close(ends[1]);
        }
    } pair_;
    int *ends_ = pair_.ends; // [0]: the test's end, [1]: the stream's

public:
    ClientStream stream{ends_[1], ends_[1]};
};

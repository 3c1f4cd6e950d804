// SPDX-License-Identifier: Apache-2.0
// The kept-connection client: answers framed by length, chunks or close.
#include "kept_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The served program's process id goes into child_, which the destructor and wait_for_program
// reap; the port it reports is not kept.
KeptConnection::KeptConnection(const Installation &install, const ServeOptions &options)
{
    int port = 0;
    fd_ = start_served_connection(install, options, &child_, &port);
}

// child_ stays 0 here, so wait_for_program returns -1 and the destructor waits for nothing. A
// failed connect only records a test failure, and later sends then fail their own expectation.
KeptConnection::KeptConnection(int port)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    EXPECT_EQ(connect(fd_, (sockaddr *)&address, sizeof address), 0) << "port " << port;
}

KeptConnection::~KeptConnection()
{
    // Closing first lets a program that keeps the connection see the client's end and exit;
    // waiting before the close could block while it waits for another request.
    close(fd_);
    wait_for_program();
}

int KeptConnection::wait_for_program()
{
    if (child_ <= 0)
        return -1;
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = 0;
    // A normal exit gives its code; a signal gives 128 plus its number, so a kill by signal 9
    // reads 137. child_ is cleared, so a second call returns -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void KeptConnection::send(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test binary; short writes loop until every byte is sent.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    EXPECT_EQ(done, bytes.size()) << "the server stopped reading";
}

bool KeptConnection::fill(int timeout_ms)
{
    // Only recv returning 0 or an error sets ended_; a poll timeout returns false but leaves the
    // connection open, so later calls may still read.
    if (ended_)
        return false;
    pollfd entry = {fd_, POLLIN, 0};
    if (poll(&entry, 1, timeout_ms) <= 0)
        return false;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    input_.append(buffer, (size_t)n);
    return true;
}

bool KeptConnection::read_line(std::string &line, int timeout_ms)
{
    size_t end;
    // Lines end only at CR LF; a bare LF never ends one. On timeout the buffered bytes stay in
    // input_.
    while ((end = input_.find("\r\n")) == std::string::npos)
        if (!fill(timeout_ms))
            return false;
    line = input_.substr(0, end);
    input_.erase(0, end + 2);
    return true;
}

bool KeptConnection::read_bytes(size_t count, std::string &out, int timeout_ms)
{
    while (input_.size() < count)
        if (!fill(timeout_ms))
            return false;
    out.append(input_, 0, count);
    input_.erase(0, count);
    return true;
}

// Each chunk: its size in hexadecimal, its bytes and a line end; the last
// has size 0 and is followed by trailer lines up to a blank one.
bool KeptConnection::read_chunks(std::string &body, int timeout_ms)
{
    for (;;) {
        std::string size_line, end;
        // The size line must be hexadecimal digits alone, so a chunk extension or an empty line
        // fails; "1a" gives 26 bytes, which must be followed by CR LF.
        if (!read_line(size_line, timeout_ms) || size_line.empty() ||
            size_line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        size_t size = strtoul(size_line.c_str(), nullptr, 16);
        if (size == 0)
            break;
        if (!read_bytes(size, body, timeout_ms) || !read_bytes(2, end, timeout_ms) || end != "\r\n")
            return false;
    }
    for (std::string trailer;;) {
        if (!read_line(trailer, timeout_ms))
            return false;
        if (trailer.empty())
            return true;
    }
}

Response KeptConnection::next(bool head, int timeout_ms)
{
    size_t end;
    // Status 0 means the head never completed before a timeout or the close.
    while ((end = input_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(timeout_ms))
            return Response{};
    Response response = parse_response(input_.substr(0, end + 4));
    input_.erase(0, end + 4);
    response.body.clear();
    const std::string encoding = response.header("Transfer-Encoding");
    const std::string length = response.header("Content-Length");
    EXPECT_FALSE(!encoding.empty() && !length.empty()) << "both Transfer-Encoding and Content-Length:\n"
                                                       << response.head;
    // Framing is chosen in HTTP/1.1's order: no body for HEAD, 204 and 304, then chunks, then
    // Content-Length, else everything until the close.
    if (head || response.status == 204 || response.status == 304) {
    } else if (encoding == "chunked") {
        EXPECT_TRUE(read_chunks(response.body, timeout_ms)) << "malformed chunks after\n" << response.head;
    } else if (!encoding.empty()) {
        ADD_FAILURE() << "unknown Transfer-Encoding " << encoding;
    } else if (!length.empty()) {
        EXPECT_TRUE(read_bytes(strtoul(length.c_str(), nullptr, 10), response.body, timeout_ms))
            << "the body ended before its Content-Length";
    } else {
        // Stops at a timeout or at the close; only the close sets ended_, which the next line
        // checks.
        while (fill(timeout_ms)) {
        }
        EXPECT_TRUE(ended_) << "an answer without a length must end with the connection";
        response.body = input_;
        input_.clear();
    }
    response.raw = response.head + "\r\n\r\n" + response.body;
    response.closed = ended_;
    return response;
}

bool KeptConnection::closed_by_server(int timeout_ms)
{
    // Bytes already buffered mean the server sent more, so this is false without waiting.
    if (!input_.empty())
        return false;
    fill(timeout_ms);
    return ended_ && input_.empty();
}

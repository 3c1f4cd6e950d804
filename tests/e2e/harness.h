// SPDX-License-Identifier: Apache-2.0
// End-to-end harness: a throw-away installation directory, and requests
// served by the real program the way a super-server runs it (a real
// loopback connection whose accepted socket is the program's standard
// input and output).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A temporary installation directory, removed when the object goes.
class Installation {
public:
    Installation();
    ~Installation();
    Installation(const Installation &) = delete;
    Installation &operator=(const Installation &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(const std::string &relative) const { return dir_ + "/" + relative; }
    std::string log_path() const { return dir_ + "/server.log"; }

    // Writes a file (creating its directories) and returns its full path.
    std::string write(const std::string &relative, const std::string &content, int mode = 0644) const;
    std::string read(const std::string &relative) const;
    bool exists(const std::string &relative) const;
    std::string log() const { return read("server.log"); }

private:
    std::string dir_;
};

// A parsed answer. `head` is everything before the first blank line; a
// chunked `body` is decoded (`raw` keeps the chunks). An answer that keeps
// the connection is read up to its end, and the client then closes.
struct Response {
    std::string raw;
    std::string status_line;
    int status = 0;
    std::string head;
    std::string body;
    // The server closed the connection (rather than the client giving up
    // on a silent one).
    bool closed = false;
    // The port the request was sent to.
    int port = 0;
    // First value of a header, by name ignoring case; "" when absent.
    std::string header(const std::string &name) const;
    bool has_header(const std::string &name) const;
};

Response parse_response(const std::string &raw);

// The request's reference that an error document carries (the HTML page's
// "Reference:", the problem documents' reference member); "" for none.
std::string error_reference(const std::string &document);
// The answer without the problem document's reference member, for a
// comparison with the document as it was before there was one; an answer
// without the member gets " (no reference)" appended, so that it never
// compares equal.
std::string without_reference(const std::string &raw);

struct ServeOptions {
    std::vector<std::string> args;          // extra program arguments
    std::map<std::string, std::string> env; // extra environment
    int timeout_ms = 20000;
    // A slow client: a small receive buffer (bytes, 0 = system default), and
    // a pause before it starts reading the answer.
    int client_receive_buffer = 0;
    int read_delay_ms = 0;
    // A client that trickles its request: a pause before each line after
    // the first (0 = the request is sent at once).
    int line_pause_ms = 0;
    // A client that shuts its sending side once the request is out, as one
    // that leaves does.
    bool end_after_request = false;
    // The program run as this user and group id (-1: as the test runs),
    // with at most this many processes of that user (RLIMIT_NPROC, -1:
    // no limit set; root is never held to it).
    int run_as_id = -1;
    long process_limit = -1;
    // The program to run, when not the build's (a copy that such a user
    // can reach wherever the build lives).
    std::string program;
};

// Serves `request` through the program with -b <install> -l <install>/server.log.
Response serve(const Installation &install, const std::string &request, const ServeOptions &options = {});

// Starts the program on a new loopback connection as serve does, without
// sending anything: the client's end of the connection (to be closed by
// the caller), the program's process id and the port.
int start_served_connection(const Installation &install, const ServeOptions &options, pid_t *child, int *port);

// Sends `request` over TCP to host:port (an already running super-server).
Response send_request(int port, const std::string &request, int timeout_ms = 20000);

// Runs the program with `args` (its sub-modes), feeding `input`.
struct RunResult {
    int exit_status = -1;
    std::string output;
};
RunResult run_program(const std::vector<std::string> &args, const std::string &input = "",
                      const std::string &working_dir = "");
// The same for any executable (standard error joins the output).
RunResult run_binary(const std::string &binary, const std::vector<std::string> &args, const std::string &input = "",
                     const std::string &working_dir = "");

// A connection to 127.0.0.1:`port` (with a receive buffer of that many
// bytes, 0: the system's default); -1 when refused.
int connect_loopback(int port, int receive_buffer = 0);

// `text` in Base64 (the standard alphabet, with padding), for Basic
// credentials.
std::string base64(const std::string &text);

// An xinetd service made from the shipped deploy/xinetd/cxvoduzo by
// tests/support/xinetd-service.sh: named `name`, with `settings` that
// replace the shipped ones or are added ("KEY=VALUE") or leave one out
// ("-KEY"). Throws when the file cannot be made.
std::string xinetd_service(const std::string &name, const std::vector<std::string> &settings);

// A free TCP port on 127.0.0.1 at the time of the call. Another process
// may take it before it is used: a super-server started on it is
// confirmed with wait_for_listener, and started again on another port
// when that fails.
int free_port();

// A port on 127.0.0.1 that refuses every connection for as long as the
// object lives: it is bound, without listening, so no other socket can
// take it meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Waits until `pid`, or a process descended from it, listens on `port`
// (TCP, any address); false once `pid` has ended or `timeout_ms` has
// passed.
// `failed`, when given, tells early that the process will not listen (a
// super-server that stays up with its service switched off).
bool wait_for_listener(int pid, int port, const std::function<bool()> &failed = {}, int timeout_ms = 60000);

// Waits until nothing listens on `port` (TCP, any address); false after
// `timeout_ms`.
bool wait_for_no_listener(int port, int timeout_ms = 60000);

// Absolute paths of the built program and of the source tree.
std::string program_path();
std::string source_path(const std::string &relative);

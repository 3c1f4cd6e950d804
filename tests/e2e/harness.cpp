// SPDX-License-Identifier: Apache-2.0
// End-to-end harness: installations, the super-server's accept-and-exec,
// and the client side of a request.
#include "harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// A peer that closes early must not kill the test process.
static const bool sigpipe_ignored = (signal(SIGPIPE, SIG_IGN), true);

// mkdtemp replaces XXXXXX with a unique suffix and creates the directory with mode 0700. The chmod
// to 0755 lets a program running under another id (ServeOptions::run_as_id) reach it.
Installation::Installation()
{
    char pattern[] = "/tmp/cxvoduzo-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
}

Installation::~Installation()
{
    // The error_code overload reports failure instead of throwing, which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::string Installation::write(const std::string &relative, const std::string &content, int mode) const
{
    std::string full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so chmod then
    // applies to the complete file, for example 0600 for a file only its owner may read.
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    chmod(full.c_str(), mode);
    return full;
}

std::string Installation::read(const std::string &relative) const
{
    // A missing file reads as "".
    std::ifstream in(path(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Installation::exists(const std::string &relative) const
{
    return fs::exists(path(relative));
}

std::string Response::header(const std::string &name) const
{
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line matches only when its colon comes right after exactly name.size() characters. For
        // example, "Content-Length-X:" never matches "Content-Length", because its colon sits two
        // characters too far.
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon != name.size())
            continue;
        if (strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            // Spaces after the colon are skipped: "Content-Length:  42" gives "42", and a value
            // made of spaces gives "".
            size_t start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "";
}

bool Response::has_header(const std::string &name) const
{
    // Unlike header(), this looks for the name itself, so a header with an empty value still
    // counts. The prepended newline lets the first line match and stops a name from matching the
    // tail of a longer one.
    std::string prefix = "\n" + name + ":";
    std::string lower_head = "\n" + head;
    for (auto &c : lower_head)
        c = (char)tolower((unsigned char)c);
    for (auto &c : prefix)
        c = (char)tolower((unsigned char)c);
    return lower_head.find(prefix) != std::string::npos;
}

std::string error_reference(const std::string &document)
{
    // One alternative each for the HTML page, the JSON document and the XML document. The first
    // match in the document wins.
    static const std::regex reference("Reference: <code>([0-9]+)</code>|\"reference\": \"([0-9]+)\"|"
                                      "<reference>([0-9]+)</reference>");
    std::smatch found;
    if (!std::regex_search(document, found, reference))
        return "";
    // Only the group of the alternative that matched is set, so the first matched group holds the
    // digits.
    for (size_t group = 1; group < found.size(); group++)
        if (found[group].matched)
            return found[group].str();
    return "";
}

std::string without_reference(const std::string &raw)
{
    // Removes the JSON member together with the comma and CRLF before it, or the XML element
    // together with the CRLF after it.
    static const std::regex member(",\r\n\"reference\": \"[0-9]+\"|<reference>[0-9]+</reference>\r\n");
    std::string stripped = std::regex_replace(raw, member, "");
    return stripped == raw ? raw + " (no reference)" : stripped;
}

// A chunked body decoded into `out`; false while its last chunk and the
// blank line after it have not come, or when the framing is broken.
static bool decode_chunks(std::string_view data, std::string &out)
{
    // Each pass reads one hex size line and then that many bytes plus CRLF. For example,
    // "5\r\nhello\r\n0\r\n\r\n" gives "hello". Chunk extensions fail the hex-digit check.
    out.clear();
    size_t at = 0;
    for (;;) {
        size_t line_end = data.find("\r\n", at);
        if (line_end == std::string_view::npos)
            return false;
        std::string size_text(data.substr(at, line_end - at));
        if (size_text.empty() || size_text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        size_t size = strtoul(size_text.c_str(), nullptr, 16);
        at = line_end + 2;
        if (size == 0)
            return data.substr(at) == "\r\n";
        // A chunk whose bytes or CRLF have not all arrived gives false, which exchange takes as
        // "keep reading".
        if (data.size() < at + size + 2 || data.substr(at + size, 2) != "\r\n")
            return false;
        out.append(data.substr(at, size));
        at += size + 2;
    }
}

// Whether `raw` holds a whole answer that leaves the connection open: the
// client has all of it and may close (or send the next request) as a
// browser would, without waiting for the server's idle time-out.
static bool whole_kept_answer(const std::string &raw, bool head_request)
{
    Response response = parse_response(raw);
    // Only a keep-alive answer needs this check. An answer that closes the connection is read
    // until the server closes it.
    if (raw.find("\r\n\r\n") == std::string::npos || response.header("Connection") != "keep-alive")
        return false;
    // HEAD, 204 and 304 answers have no body, so the head alone completes them.
    if (head_request || response.status == 204 || response.status == 304)
        return true;
    if (response.header("Transfer-Encoding") == "chunked") {
        std::string decoded;
        return decode_chunks(raw.substr(raw.find("\r\n\r\n") + 4), decoded);
    }
    // Without chunked framing or a Content-Length the end cannot be known. Reading then goes on
    // until the server closes or the time-out passes.
    return response.has_header("Content-Length") &&
           response.body.size() >= strtoul(response.header("Content-Length").c_str(), nullptr, 10);
}

Response parse_response(const std::string &raw)
{
    Response response;
    response.raw = raw;
    size_t end = raw.find("\r\n\r\n");
    size_t skip = 4;
    // Without a blank line the whole text is the head, and the body is empty.
    if (end == std::string::npos) {
        end = raw.size();
        skip = 0;
    }
    response.head = raw.substr(0, end);
    response.body = raw.substr(std::min(raw.size(), end + skip));
    response.status_line = raw.substr(0, raw.find("\r\n"));
    size_t space = response.status_line.find(' ');
    if (space != std::string::npos)
        response.status = atoi(response.status_line.c_str() + space + 1);
    std::string decoded;
    // A chunked body that is incomplete or broken is kept as received.
    if (response.header("Transfer-Encoding") == "chunked" && decode_chunks(response.body, decoded))
        response.body = decoded;
    return response;
}

static int listen_on_loopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    // The zeroed port asks the kernel to choose one, and getsockname below reads it back.
    // SOCK_CLOEXEC keeps the listener out of the programs that are exec'd.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, (sockaddr *)&address, size) != 0 || listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen on loopback");
    getsockname(fd, (sockaddr *)&address, &size);
    *port = ntohs(address.sin_port);
    return fd;
}

int connect_loopback(int port, int receive_buffer)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, so the connection is made with the smaller buffer.
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr *)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string base64(const std::string &text)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every three input bytes become four characters, and missing bytes become '='. For example,
    // "ab" is 0x616200, whose six-bit groups are 24, 22, 8, giving "YWI=".
    for (size_t i = 0; i < text.size(); i += 3) {
        unsigned value = (unsigned char)text[i] << 16;
        if (i + 1 < text.size())
            value |= (unsigned char)text[i + 1] << 8;
        if (i + 2 < text.size())
            value |= (unsigned char)text[i + 2];
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += i + 1 < text.size() ? alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < text.size() ? alphabet[value & 63] : '=';
    }
    return out;
}

int free_port()
{
    int port = 0;
    // The port is free only at this moment, since the socket is closed at once.
    close(listen_on_loopback(&port));
    return port;
}

ClosedPort::ClosedPort()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Bound but never listening, so connections are refused while no other socket can bind the
    // port.
    if (fd_ < 0 || bind(fd_, (sockaddr *)&address, size) != 0 || getsockname(fd_, (sockaddr *)&address, &size) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort()
{
    close(fd_);
}

// The inodes of the TCP sockets that listen on `port`, on any address.
static std::vector<std::string> port_listeners(int port)
{
    char local_port[8];
    // Formats the port as in the tables' local-address column, with four upper-case hex digits
    // after a colon. For example, 8080 gives ":1F90".
    snprintf(local_port, sizeof local_port, ":%04X", (unsigned)port);
    std::vector<std::string> inodes;
    for (const char *table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(table_path);
        std::string line;
        std::getline(table, line); // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // State 0A is TCP's listening state in these tables.
            if (local_address.ends_with(local_port) && state == "0A")
                inodes.push_back(inode);
        }
    }
    return inodes;
}

// The state letter and the parent of a process; state 0 when it is gone.
static std::pair<char, pid_t> process_state(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name is in parentheses and may itself hold ") ", so the last ") " ends it. The
    // state letter follows, and the parent id starts two characters later.
    size_t end_of_name = stat.rfind(") ");
    if (end_of_name == std::string::npos || stat.size() < end_of_name + 4)
        return {0, 0};
    return {stat[end_of_name + 2], (pid_t)atoi(stat.c_str() + end_of_name + 4)};
}

static bool descends_from(pid_t pid, pid_t ancestor)
{
    // Follows parent links for at most 64 steps. It stops at pid 1, or at 0 once a process has
    // gone.
    for (int depth = 0; pid > 1 && depth < 64; depth++) {
        if (pid == ancestor)
            return true;
        pid = process_state(pid).second;
    }
    return false;
}

static bool holds_socket(pid_t pid, const std::string &inode)
{
    std::error_code error;
    std::string wanted = "socket:[" + inode + "]";
    for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        // The error_code overloads keep unreadable entries from throwing, such as another user's
        // process or a descriptor closed during the scan; such an entry just fails to match.
        if (fs::read_symlink(fd.path(), unreadable).string() == wanted)
            return true;
    }
    return false;
}

static bool listened_by(pid_t ancestor, int port)
{
    // A listener counts only when a process descended from `ancestor` holds it, so a port taken by
    // an unrelated process does not pass.
    std::vector<std::string> inodes = port_listeners(port);
    if (inodes.empty())
        return false;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/proc", error)) {
        // Entries of /proc that are not numbers give 0 and are skipped.
        pid_t pid = atoi(entry.path().filename().c_str());
        if (pid <= 0 || !descends_from(pid, ancestor))
            continue;
        for (const std::string &inode : inodes)
            if (holds_socket(pid, inode))
                return true;
    }
    return false;
}

// Polls `condition` until it holds or `timeout_ms` has passed; `given_up`
// ends the wait early.
template <typename Condition, typename GivenUp>
static bool poll_until(int timeout_ms, Condition condition, GivenUp given_up)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The condition is checked before the deadline, so a condition that holds on the last pass
        // still succeeds. Checks come every 20 ms.
        if (condition())
            return true;
        if (given_up() || std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(20000);
    }
}

bool wait_for_listener(int pid, int port, const std::function<bool()> &failed, int timeout_ms)
{
    return poll_until(
        timeout_ms, [&] { return listened_by(pid, port); },
        [&] {
            char state = process_state(pid).first;
            // The process has ended when its stat cannot be read or it is a zombie (Z) or dead
            // (X).
            return state == 0 || state == 'Z' || state == 'X' || (failed && failed());
        });
}

bool wait_for_no_listener(int port, int timeout_ms)
{
    return poll_until(
        timeout_ms, [&] { return port_listeners(port).empty(); }, [] { return false; });
}

// Writes the request from a thread while the answer is read, so a large
// request cannot deadlock against an answer the server writes early.
static Response exchange(int fd, const std::string &request, int timeout_ms, int read_delay_ms = 0,
                         int line_pause_ms = 0, bool end_after_request = false)
{
    // With a line pause, the request goes out one line at a time, each including its '\n', with a
    // pause before every line after the first. Otherwise all remaining bytes go in one send. A
    // failed send quietly stops the writing.
    std::thread writer([fd, &request, line_pause_ms, end_after_request] {
        size_t done = 0;
        while (done < request.size()) {
            size_t end = request.size();
            if (line_pause_ms > 0) {
                if (done > 0)
                    usleep(line_pause_ms * 1000);
                size_t line_end = request.find('\n', done);
                end = line_end == std::string::npos ? end : line_end + 1;
            }
            ssize_t n = send(fd, request.data() + done, end - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        if (end_after_request)
            shutdown(fd, SHUT_WR);
    });
    std::string answer;
    char buffer[65536];
    if (read_delay_ms > 0)
        usleep(read_delay_ms * 1000);
    bool closed = false;
    for (;;) {
        pollfd entry = {fd, POLLIN, 0};
        // A poll time-out ends reading with closed still false: the server went silent.
        if (poll(&entry, 1, timeout_ms) <= 0)
            break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // End of stream or an error means the server closed the connection.
        if (n <= 0) {
            closed = true;
            break;
        }
        answer.append(buffer, (size_t)n);
        // A keep-alive answer is complete once its framing says so, so reading stops without
        // waiting for the server's idle time-out.
        if (whole_kept_answer(answer, request.starts_with("HEAD ")))
            break;
    }
    // Shutting down both directions wakes a writer still blocked in send, so join cannot hang.
    shutdown(fd, SHUT_RDWR);
    writer.join();
    close(fd);
    Response response = parse_response(answer);
    response.closed = closed;
    return response;
}

std::string program_path()
{
    return CXVODUZO_BINARY;
}

std::string source_path(const std::string &relative)
{
    return std::string(CX_SOURCE_DIR) + "/" + relative;
}

int start_served_connection(const Installation &install, const ServeOptions &options, pid_t *child, int *port)
{
    int listener = listen_on_loopback(port);
    int client = connect_loopback(*port, options.client_receive_buffer);
    // The client's connection is already queued on the listener, so this accept returns it at
    // once. Closing the listener then stops any further connections.
    int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);

    std::vector<std::string> args = {"cxvoduzo", "-b", install.dir(), "-l", install.log_path()};
    args.insert(args.end(), options.args.begin(), options.args.end());
    *child = fork();
    if (*child == 0) {
        // The accepted socket becomes standard input and output, as a super-server hands it over,
        // while standard error stays the test's. The duplicates lack CLOEXEC and survive exec.
        dup2(accepted, 0);
        dup2(accepted, 1);
        for (const auto &[name, value] : options.env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> argv;
        for (auto &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        struct rlimit processes = {(rlim_t)options.process_limit, (rlim_t)options.process_limit};
        // The process limit is set while still privileged. Supplementary groups are dropped before
        // setgid, and setgid comes before setuid, since a changed user can no longer change
        // groups. Exit status 126 marks a setup failure, and 127 a failed exec.
        if (options.process_limit >= 0 && setrlimit(RLIMIT_NPROC, &processes) != 0)
            _exit(126);
        if (options.run_as_id >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(options.run_as_id) != 0 || setuid(options.run_as_id) != 0))
            _exit(126);
        execv(options.program.empty() ? CXVODUZO_BINARY : options.program.c_str(), argv.data());
        _exit(127);
    }
    // The parent drops its copy, so the client sees the connection close once the program is done
    // with it.
    close(accepted);
    return client;
}

Response serve(const Installation &install, const std::string &request, const ServeOptions &options)
{
    pid_t child = 0;
    int port = 0;
    int client = start_served_connection(install, options, &child, &port);
    Response response = exchange(client, request, options.timeout_ms, options.read_delay_ms, options.line_pause_ms,
                                 options.end_after_request);
    response.port = port;
    int status = 0;
    // Waits for the program to exit before returning. The exit status is not examined.
    waitpid(child, &status, 0);
    return response;
}

Response send_request(int port, const std::string &request, int timeout_ms)
{
    int fd = -1;
    // Tries for about five seconds (50 attempts, 100 ms apart) while a super-server may still be
    // starting. If no connection is made, it returns an empty Response with status 0.
    for (int attempt = 0; attempt < 50 && fd < 0; attempt++) {
        fd = connect_loopback(port);
        if (fd < 0)
            usleep(100000);
    }
    if (fd < 0)
        return Response{};
    Response response = exchange(fd, request, timeout_ms);
    response.port = port;
    return response;
}

std::string xinetd_service(const std::string &name, const std::vector<std::string> &settings)
{
    std::vector<std::string> args = {source_path("tests/support/xinetd-service.sh"), name};
    args.insert(args.end(), settings.begin(), settings.end());
    // Standard error joins the output, so a failed script's messages go into the exception, while
    // on success the output is the service text returned.
    RunResult made = run_binary("/bin/sh", args);
    if (made.exit_status != 0)
        throw std::runtime_error("xinetd-service.sh failed: " + made.output);
    return made.output;
}

RunResult run_program(const std::vector<std::string> &args, const std::string &input, const std::string &working_dir)
{
    return run_binary(CXVODUZO_BINARY, args, input, working_dir);
}

RunResult run_binary(const std::string &binary, const std::vector<std::string> &args, const std::string &input,
                     const std::string &working_dir)
{
    int to_child[2], from_child[2];
    // O_CLOEXEC keeps these pipe ends out of children forked by other threads, which would
    // otherwise hold the pipe open.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Built before the fork: tests may run programs from several threads.
    std::vector<std::string> copy = {fs::path(binary).filename().string()};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        // Standard error is merged into the same pipe as standard output.
        dup2(from_child[1], 2);
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0)
            _exit(126);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    // Writing the input from its own thread lets a child that writes a lot before reading avoid a
    // deadlock. Closing the pipe afterwards gives the child end of file.
    std::thread writer([fd = to_child[1], &input] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        close(fd);
    });
    RunResult result;
    char buffer[65536];
    ssize_t n;
    // Reads until every holder of the pipe's write end has closed it, normally when the child
    // exits.
    while ((n = read(from_child[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, (size_t)n);
    close(from_child[0]);
    writer.join();
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1. Otherwise its exit code is kept, including 126 for a
    // failed chdir and 127 for a failed exec.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

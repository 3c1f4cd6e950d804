// SPDX-License-Identifier: Apache-2.0
// Child processes of the server and line reads from them and from sockets.
//
// The server's standard input and output are the client connection, so a
// child started here gets pipes in their place and no other descriptor of
// the server: a child that outlives its answer never holds the connection.
#pragma once

#include "base/files.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Whether a child leads a process group of its own, so that it can be
// stopped with everything it started.
enum class ProcessGroup { shared, own };

// A group's processes get SIGTERM, and SIGKILL when any is left after
// this long.
constexpr int terminate_grace_ms = 2000;

struct ChildProgram;

// A child process with a pipe on its standard input, which gets the
// input given at the start, and one on its standard output, which its
// owner reads. Closing it (or its end) closes the pipes and waits for the
// child; one that has not ended after terminate_grace_ms is stopped, so
// no child is left behind unreaped and no pipe stays open. An owner that
// lets it outlive the close leaves a running child running: it is reaped
// once it has ended, at a later start or close of any child.
class ChildProcess {
public:
    // How a read of a line ended: a whole line (or the part of a long one
    // that fitted), the last line of the output without its line feed,
    // the end of the output, or the deadline.
    enum class Read { line, last_line, ended, late };
    static constexpr int no_deadline = -1;

    ChildProcess() = default;
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&other) noexcept;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() { close(); }

    // Runs `command` through /bin/sh. The input is fed while the caller
    // reads, so input and output of any size cannot block each other.
    static ChildProcess shell(const std::string &command, std::string_view input = {},
                              ProcessGroup group = ProcessGroup::shared);
    // Runs the program argv[0] with `argv` as its arguments: no shell
    // reads any of it.
    static ChildProcess program(const std::vector<std::string> &argv, std::string_view input = {},
                                ProcessGroup group = ProcessGroup::shared);
    // For a `command` that is a plain sequence of words, `words` (the
    // first a path), which the shell would run as that program with them
    // as its arguments: the program is started without the shell, with
    // the environment the shell would give it (PWD as the shell sets it).
    // When the environment holds what the shell would change otherwise,
    // `command` goes through the shell; so it does when the program cannot
    // be executed, so that every failure reads as the shell reports it.
    static ChildProcess words(const std::vector<std::string> &words, const std::string &command,
                              std::string_view input = {}, ProcessGroup group = ProcessGroup::own);

    // Whether it runs with its output to read. A failed start has errno's
    // reason in start_error() (EAGAIN or ENOMEM: no process could be made;
    // EPIPE: the child ended before it took its input); a failed fork is
    // left to the caller of a group's start to log, which knows whether it
    // will try again.
    bool started() const { return output_.valid(); }
    int start_error() const { return start_error_; }
    // The child's process id, also the id of its group of its own; set
    // also when the start failed after the child was made, 0 when none.
    pid_t pid() const { return pid_; }
    // The read end of its standard output, for a reader of its own; not
    // to be mixed with read_line.
    int output() const { return output_.get(); }

    // One line into `line` (newline kept, NUL bytes dropped, at most
    // `max_bytes` bytes), when the whole line came within `seconds`
    // (no_deadline: however long it takes). A line the deadline cut is lost.
    Read read_line(std::string &line, size_t max_bytes, int seconds = no_deadline);

    // Stops the child now, and with a group of its own every process in
    // it: SIGTERM, and SIGKILL after terminate_grace_ms.
    void stop();
    // A close leaves the child running when it has not ended yet, for a
    // program whose work may go on after its owner has all it needs.
    void let_outlive() { outlive_ = true; }
    // Closes the output and waits for the child (stopping it after
    // terminate_grace_ms, unless it may outlive the close). The wait status as waitpid gives it, -1 when
    // none is known (nothing started, or reaped by end_process_group).
    int close();

private:
    static ChildProcess refused();
    static ChildProcess start(const ChildProgram &program, std::string_view input, ProcessGroup group);
    int next_byte(long long deadline);
    bool leader_ended();
    bool wait_ended(bool whole_group, int milliseconds);
    void end_feeder();

    pid_t pid_ = 0;
    pid_t feeder_ = 0; // a helper that writes the rest of a large input
    bool own_group_ = false;
    bool reaped_ = false;
    bool outlive_ = false;
    int status_ = -1;
    int start_error_ = 0;
    OwnedDescriptor output_;
    std::string buffer_; // output read ahead of the line handed out
    size_t buffer_start_ = 0;
};

// Stops a group of a child started with ProcessGroup::own, by its id,
// and waits until none of its processes is left (a bounded wait: a group
// that survives SIGKILL is logged).
void end_process_group(pid_t group);

// One line from a connected socket (newline kept, NUL bytes dropped, at
// most size - 1 bytes): the count stored, or -1 when the peer closed.
int recv_line(char *buffer, int size, int socket);

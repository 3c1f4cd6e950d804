// SPDX-License-Identifier: Apache-2.0
// The client connection: the input buffer with the request's deadlines,
// and the output with its HEAD filter. A super-server gives the process
// the connection as descriptors 0 and 1; a test may give any pair of
// descriptors (a pipe, a socket pair).
//
// Input is read in large pieces while line reads consume nothing beyond
// what they return. Each process holds an instance of the super-server,
// so a client must not hold one for as long as it likes: a deadline
// covers the whole of a part of the request, not each read.
//
// Output goes out unbuffered, in the order of the calls, and every write
// has a deadline: a client that reads nothing of the answer for the send
// time-out, or takes longer than the answer time-out for all of it, holds
// the process no longer (the stalled handler ends it). For a HEAD
// request everything up to the blank line that ends the header block
// passes and the rest is dropped, so every module and the error documents
// answer HEAD correctly without knowing about it. When asked, the output
// counts the bytes of the body that reached the client (those after that
// blank line), for the access log; unasked, it looks at no byte.
//
// On a connection that may carry another request, an answer is framed:
// its header block and body are held (max_held_answer_bytes) and go out
// together with a Content-Length when the module named none, preceded by
// the Connection header; a longer body, or one sent on early, goes out in
// chunks to an HTTP/1.1 client ("Transfer-Encoding: chunked", the last
// chunk written by end_answer) and ends with the close for an HTTP/1.0
// one. Whether the connection can carry another request is known once
// the answer ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

// A request body the module left unread is read and dropped before the
// next request on the connection, up to this many bytes; a longer one
// closes the connection instead.
constexpr long long max_drained_body_bytes = 64 * 1024;
// A framed answer's header block is held up to this size; a longer one
// goes out as it is and the connection closes after the answer.
constexpr size_t max_framed_head_bytes = 64 * 1024;
// A framed answer's body is held up to this size and goes out with its
// header block in one write, with a Content-Length when the module named
// none; a longer one, or one a module sends on early (send_held), goes
// out in chunks to HTTP/1.1 clients and ends with the close for others.
constexpr size_t max_held_answer_bytes = 64 * 1024;

class ClientStream {
public:
    explicit ClientStream(int input_descriptor = 0, int output_descriptor = 1);

    // --- input --------------------------------------------------------------

    // Called once when a read finds the deadline passed, with the log
    // line that says so; it answers (408 unless the answer has begun), and
    // the process ends after it (through finish). Without one, a late read
    // ends at end of input.
    using LateHandler = std::function<void(const std::string &message)>;
    void on_late(LateHandler handler);

    // From now on every read waits at most until `start_ms` + `seconds`
    // (monotonic_ms). The message names `part`: "The <part> did not arrive
    // within <seconds> seconds; the request ends here."
    void set_deadline(std::string_view part, long long start_ms, int seconds);

    // At most `max_bytes` bytes up to and including a line feed, appended
    // to `line` (cleared first). Returns the count read, 0 at end of input.
    size_t read_line(std::string &line, size_t max_bytes);

    // Up to `length` bytes; the count, 0 at end of input, -1 on error.
    long read(void *buffer, size_t length);

    // Waits up to `milliseconds` (and no later than the deadline) for
    // input; true when some is ready.
    bool input_ready(int milliseconds);

    // Reads and drops what the client still sends, up to `max_bytes` and
    // for at most `max_milliseconds`; no deadline applies.
    void discard_input(long max_bytes, int max_milliseconds);

    // --- output -------------------------------------------------------------

    // Called once when a write finds the client stalled, with the log line
    // that says so; nothing more is written, and the process ends after it
    // (through finish).
    using StalledHandler = std::function<void(const std::string &message)>;
    void on_stalled(StalledHandler handler);

    // A write may wait `progress_seconds` for the client to take any byte,
    // and the answer as a whole, from its first byte, `answer_seconds`.
    void set_send_limits(int progress_seconds, int answer_seconds);

    // The process group of a program whose output is being relayed; a
    // stalled client ends it with the request. 0: none.
    void watch_process_group(pid_t group) { program_group_ = group; }

    void set_head_only(bool head_only);
    void count_body_bytes() { counting_ = true; }
    // The bytes after the header block that went out, once counting.
    long long body_bytes() const { return body_bytes_; }
    void write(std::string_view data);
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // True once a write has failed: the client has gone, nothing more
    // reaches it, and whoever produces the answer can stop.
    bool gone() const { return gone_; }

    // --- persistence ----------------------------------------------------------

    // The request's body, once its header block is read: `length` bytes,
    // or chunked (its end is known when read_chunked_body reaches it).
    void begin_body(long long length, bool chunked);
    void end_of_chunked_body() { chunked_body_open_ = false; }
    // Body bytes not read yet; -1 for a chunked body not read to its end.
    long long unread_body() const { return chunked_body_open_ ? -1 : body_left_; }

    // Frames the next answer so the connection may carry another request
    // (called before its header block goes out). `chunks_allowed`: the
    // client speaks HTTP/1.1; `no_body`: the status has none (204, 304).
    void frame_answer(bool chunks_allowed, bool no_body);
    // Ends the answer (the last chunk of a chunked one) and readies the
    // output for the next; true when the connection can carry another
    // request: the answer was framed and its body was whole. Input read
    // ahead (a pipelined request) stays for the next request, and the
    // answer's byte count for its access-log line.
    bool end_answer();
    // Sends what a framed answer holds now: a module about to wait (for a
    // slow database program) lets the client have the answer so far.
    void send_held();
    // Sends each write at once, not held to be joined with the next (a
    // socket's TCP_NODELAY).
    void send_without_delay();
    // Waits up to `milliseconds`, with no deadline, for the first byte of
    // another request; false at end of input or when none came.
    bool await_next_request(int milliseconds);

    // Half-closes the connection so the client sees the end of the answer,
    // drains what it still sends (closing with unread input makes the
    // kernel send a reset, which can destroy an unread answer), and ends
    // the process with status 0.
    [[noreturn]] void finish();

private:
    enum class Framing { none, head, held, length, chunked, no_body, unframed };
    void take_input(size_t count);
    void write_framed(std::string_view data);
    void frame_head_line(std::string_view line);
    void end_framed_head();
    void release_held(bool complete);
    void write_body(std::string_view body);
    bool fill();       // waits (within the deadline), then reads what came
    bool read_input(); // reads what came; false at the end of input
    bool wait_for_input();
    int wait_allowed(int limit) const;
    long read_pending(void *buffer, size_t length);
    void end_late_request();
    size_t raw_write(const char *data, size_t length);
    long send_some(const char *data, size_t length);
    bool wait_for_output();
    [[noreturn]] void end_stalled(const std::string &message);
    size_t head_bytes(std::string_view data);

    int input_;
    int output_;
    char pending_[8192];
    size_t pending_start_ = 0;
    size_t pending_end_ = 0;
    long long deadline_ms_ = -1; // -1: none
    int deadline_seconds_ = 0;
    std::string deadline_part_;
    bool deadline_passed_ = false;
    LateHandler late_handler_;
    bool head_only_ = false;
    bool head_complete_ = false;
    bool at_line_start_ = false;
    bool output_not_socket_ = false;
    bool counting_ = false;
    long long body_bytes_ = 0;
    bool gone_ = false;
    StalledHandler stalled_handler_;
    int send_progress_seconds_ = 0; // 0: writes wait as long as it takes
    int send_answer_seconds_ = 0;
    long long answer_started_ms_ = -1; // -1: nothing written yet
    pid_t program_group_ = 0;
    long long body_left_ = 0;
    bool chunked_body_open_ = false;
    Framing framing_ = Framing::none;
    bool chunks_allowed_ = false;
    bool no_body_ = false;
    std::string head_; // a framed answer's header block, held until its end
    std::string head_line_;
    long long declared_length_ = -1; // the Content-Length the block names
    bool head_has_length_ = false;
    std::string held_; // a framed answer's body, held until its end or max_held_answer_bytes
    long long framed_body_bytes_ = 0;
    bool body_cut_ = false; // a body longer than its Content-Length was cut
};

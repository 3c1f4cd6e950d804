// SPDX-License-Identifier: Apache-2.0
// The client connection: the input buffer with the request's deadlines,
// the unbuffered output with its HEAD filter, and the end of the process
// once the answer is out.
#include "http/client_stream.h"

#include "base/child_process.h"
#include "base/clock.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ClientStream::ClientStream(int input_descriptor, int output_descriptor)
    : input_(input_descriptor), output_(output_descriptor)
{
}

void ClientStream::on_late(LateHandler handler)
{
    late_handler_ = std::move(handler);
}

void ClientStream::set_deadline(std::string_view part, long long start_ms, int seconds)
{
    deadline_part_ = part;
    deadline_seconds_ = seconds;
    deadline_ms_ = start_ms + (long long)seconds * 1000;
}

// Once the deadline has passed, every read ends at once; the first to see
// it ends the request. The error document reads the request itself when
// it was not read yet, and those reads find the deadline passed.
void ClientStream::end_late_request()
{
    deadline_passed_ = true;
    if (!late_handler_)
        return;
    late_handler_(format_text("The %s did not arrive within %d seconds; the request ends here.", deadline_part_.c_str(),
                              deadline_seconds_));
    finish();
}

// Milliseconds left before the deadline, at most `limit` (-1: no limit).
int ClientStream::wait_allowed(int limit) const
{
    if (deadline_ms_ < 0)
        return limit;
    long long left = deadline_ms_ - monotonic_ms();
    if (left <= 0)
        return 0;
    return limit >= 0 && limit < left ? limit : (int)left;
}

// Waits for input; false when the deadline has passed (and ends the
// request when it passes now).
bool ClientStream::wait_for_input()
{
    if (deadline_passed_)
        return false;
    struct pollfd entry = {input_, POLLIN, 0};
    for (;;) {
        int allowed = wait_allowed(-1);
        if (allowed == 0) {
            end_late_request();
            return false;
        }
        int ready = poll(&entry, 1, allowed);
        if (ready != 0 && !(ready < 0 && errno == EINTR))
            return true; // ready, or an error that the read reports
    }
}

bool ClientStream::fill()
{
    pending_start_ = pending_end_ = 0;
    return wait_for_input() && read_input();
}

bool ClientStream::read_input()
{
    pending_start_ = pending_end_ = 0;
    ssize_t n;
    do {
        n = ::read(input_, pending_, sizeof pending_);
    } while (n < 0 && errno == EINTR);
    pending_end_ = n > 0 ? (size_t)n : 0;
    return n > 0;
}

size_t ClientStream::read_line(std::string &line, size_t max_bytes)
{
    line.clear();
    while (line.size() < max_bytes) {
        if (pending_start_ == pending_end_ && !fill())
            break;
        const char *start = pending_ + pending_start_;
        size_t available = std::min(pending_end_ - pending_start_, max_bytes - line.size());
        const char *end = (const char *)memchr(start, '\n', available);
        size_t taken = end != nullptr ? (size_t)(end - start) + 1 : available;
        line.append(start, taken);
        pending_start_ += taken;
        take_input(taken);
        if (end != nullptr)
            break;
    }
    return line.size();
}

long ClientStream::read_pending(void *buffer, size_t length)
{
    size_t n = std::min(pending_end_ - pending_start_, length);
    memcpy(buffer, pending_ + pending_start_, n);
    pending_start_ += n;
    take_input(n);
    return (long)n;
}

long ClientStream::read(void *buffer, size_t length)
{
    if (length == 0)
        return 0;
    if (pending_start_ < pending_end_)
        return read_pending(buffer, length);
    if (!wait_for_input())
        return 0;
    ssize_t n;
    do {
        n = ::read(input_, buffer, length);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        take_input((size_t)n);
    return n;
}

bool ClientStream::input_ready(int milliseconds)
{
    if (pending_start_ < pending_end_)
        return true;
    if (deadline_passed_)
        return false;
    struct pollfd entry = {input_, POLLIN, 0};
    int ready = poll(&entry, 1, wait_allowed(milliseconds));
    if (ready == 0 && deadline_ms_ >= 0 && wait_allowed(-1) == 0)
        end_late_request();
    return ready > 0;
}

void ClientStream::discard_input(long max_bytes, int max_milliseconds)
{
    long long end = monotonic_ms() + max_milliseconds;
    char discard[8192];
    for (long total = 0; total < max_bytes;) {
        if (pending_start_ < pending_end_) {
            total += read_pending(discard, sizeof discard);
            continue;
        }
        long long left = end - monotonic_ms();
        struct pollfd entry = {input_, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, (int)left) <= 0)
            break;
        ssize_t n = ::read(input_, discard, sizeof discard);
        if (n <= 0)
            break;
        total += n;
    }
}

// --- output -------------------------------------------------------------

void ClientStream::set_head_only(bool head_only)
{
    head_only_ = head_only;
}

void ClientStream::on_stalled(StalledHandler handler)
{
    stalled_handler_ = std::move(handler);
}

void ClientStream::set_send_limits(int progress_seconds, int answer_seconds)
{
    send_progress_seconds_ = progress_seconds;
    send_answer_seconds_ = answer_seconds;
}

// A socket is written without blocking, so that a client that reads
// nothing cannot hold a write beyond its deadline (wait_for_output).
long ClientStream::send_some(const char *data, size_t length)
{
    if (output_not_socket_)
        return ::write(output_, data, length);
    ssize_t n = send(output_, data, length, MSG_NOSIGNAL | (send_progress_seconds_ > 0 ? MSG_DONTWAIT : 0));
    if (n < 0 && errno == ENOTSOCK) {
        output_not_socket_ = true;
        return ::write(output_, data, length);
    }
    return n;
}

// Waits until the client can take more; ends the request when it took
// nothing for the send time-out or the answer's time is up.
bool ClientStream::wait_for_output()
{
    long long now = monotonic_ms();
    long long progress_end = now + (long long)send_progress_seconds_ * 1000;
    long long answer_end =
        send_answer_seconds_ > 0 ? answer_started_ms_ + (long long)send_answer_seconds_ * 1000 : progress_end;
    long long end = std::min(progress_end, answer_end);
    struct pollfd entry = {output_, POLLOUT, 0};
    for (;;) {
        long long left = end - monotonic_ms();
        int ready = left > 0 ? poll(&entry, 1, (int)left) : 0;
        if (ready > 0)
            return true;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (answer_end <= progress_end)
            end_stalled(format_text("The client took more than %d seconds for the answer; the request ends here.",
                                    send_answer_seconds_));
        end_stalled(format_text("The client read nothing of the answer for %d seconds; the request ends here.",
                                send_progress_seconds_));
    }
}

// Nothing more reaches the client; a program whose output it was waiting
// for is stopped with everything it started.
void ClientStream::end_stalled(const std::string &message)
{
    gone_ = true;
    if (program_group_ > 0)
        end_process_group(program_group_);
    if (stalled_handler_) {
        stalled_handler_(message);
        finish();
    }
    exit(0);
}

// The count written; less than `length` once the client has gone.
size_t ClientStream::raw_write(const char *data, size_t length)
{
    if (answer_started_ms_ < 0)
        answer_started_ms_ = monotonic_ms();
    size_t written = 0;
    while (written < length && !gone_) {
        long n = send_some(data + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_for_output())
                continue;
            n = -1;
        }
        if (n <= 0) {
            gone_ = true; // nothing more is sent; whoever produces the answer can stop
            break;
        }
        written += (size_t)n;
    }
    return written;
}

// How much of `data` belongs to the header block, up to and including the
// blank line that ends it; all of it while that line has not come.
size_t ClientStream::head_bytes(std::string_view data)
{
    size_t keep = 0;
    while (keep < data.size() && !head_complete_) {
        char c = data[keep++];
        if (c == '\n') {
            head_complete_ = at_line_start_;
            at_line_start_ = true;
        } else if (c != '\r') {
            at_line_start_ = false;
        }
    }
    return keep;
}

void ClientStream::write(std::string_view data)
{
    if (framing_ != Framing::none) {
        write_framed(data);
        return;
    }
    if (!head_only_ && !counting_) {
        raw_write(data.data(), data.size());
        return;
    }
    size_t head = head_bytes(data);
    if (head_only_) {
        raw_write(data.data(), head);
        return;
    }
    size_t written = raw_write(data.data(), data.size());
    if (written > head)
        body_bytes_ += (long long)(written - head);
}

void ClientStream::print(const char *format, ...)
{
    char small[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < (int)sizeof small) {
        write(std::string_view(small, length > 0 ? (size_t)length : 0));
        return;
    }
    std::string large((size_t)length + 1, '\0');
    va_start(args, format);
    vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    write(std::string_view(large.data(), (size_t)length));
}

void ClientStream::finish()
{
    static const long max_bytes = 1L << 20;
    static const int max_milliseconds = 2000;
    if (shutdown(output_, SHUT_WR) == 0)
        discard_input(max_bytes, max_milliseconds);
    exit(0);
}

// --- persistence ------------------------------------------------------------

void ClientStream::take_input(size_t count)
{
    body_left_ -= std::min((long long)count, body_left_);
}

void ClientStream::begin_body(long long length, bool chunked)
{
    body_left_ = chunked ? 0 : std::max(length, 0LL);
    chunked_body_open_ = chunked;
}

void ClientStream::frame_answer(bool chunks_allowed, bool no_body)
{
    framing_ = Framing::head;
    chunks_allowed_ = chunks_allowed;
    no_body_ = no_body;
}

void ClientStream::write_framed(std::string_view data)
{
    while (framing_ == Framing::head && !data.empty()) {
        size_t newline = data.find('\n');
        size_t taken = newline == std::string_view::npos ? data.size() : newline + 1;
        head_line_.append(data.substr(0, taken));
        data.remove_prefix(taken);
        if (newline == std::string_view::npos)
            break;
        frame_head_line(head_line_);
        head_line_.clear();
    }
    if (framing_ == Framing::head && head_.size() + head_line_.size() > max_framed_head_bytes) {
        framing_ = Framing::unframed;
        raw_write(head_.data(), head_.size());
        raw_write(head_line_.data(), head_line_.size());
        head_.clear();
        head_line_.clear();
    }
    if (framing_ != Framing::head && !data.empty())
        write_body(data);
}

// One line of a framed answer's header block. The block's own framing
// headers decide the body's; its Connection header is said once, at the
// end, by this stream.
void ClientStream::frame_head_line(std::string_view line)
{
    std::string_view text = line.substr(0, line.find_last_not_of("\r\n") + 1);
    if (text.empty()) {
        end_framed_head();
        return;
    }
    if (starts_with_nocase(text, "Connection:"))
        return;
    if (starts_with_nocase(text, "Content-Length:")) {
        std::string_view value = trim_view(text.substr(15));
        bool digits =
            !value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string_view::npos;
        declared_length_ = digits && declared_length_ == -1 ? atoll(std::string(value).c_str()) : -2;
        head_has_length_ = true;
    } else if (starts_with_nocase(text, "Transfer-Encoding:")) {
        declared_length_ = -2; // a framing this stream did not make: the close ends the body
    }
    head_.append(line);
}

void ClientStream::end_framed_head()
{
    if (no_body_ || head_only_ || declared_length_ == -2) {
        framing_ = declared_length_ == -2 && !no_body_ && !head_only_ ? Framing::unframed : Framing::no_body;
        head_.append(framing_ == Framing::unframed ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n");
        raw_write(head_.data(), head_.size());
        head_.clear();
        return;
    }
    framing_ = Framing::held;
}

// The held answer goes out: with its length when it is complete or its
// block named one, else in chunks (HTTP/1.1) or ended by the close. The
// header block and an identity body leave in one write.
void ClientStream::release_held(bool complete)
{
    std::string body = std::move(held_);
    held_.clear();
    if (declared_length_ < 0 && complete)
        declared_length_ = (long long)body.size();
    if (declared_length_ < 0 && chunks_allowed_) {
        framing_ = Framing::chunked;
        head_.append("Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n");
        raw_write(head_.data(), head_.size());
        head_.clear();
        write_body(body);
        return;
    }
    if (declared_length_ >= 0) {
        framing_ = Framing::length;
        if (complete && !head_has_length_)
            head_.append("Content-Length: ").append(std::to_string(declared_length_)).append("\r\n");
        head_.append("Connection: keep-alive\r\n\r\n");
    } else {
        framing_ = Framing::unframed;
        head_.append("Connection: close\r\n\r\n");
    }
    size_t head_size = head_.size();
    if ((long long)body.size() > declared_length_ && framing_ == Framing::length) {
        body_cut_ = true;
        body.resize((size_t)declared_length_);
    }
    head_.append(body);
    size_t sent = raw_write(head_.data(), head_.size());
    size_t written = sent > head_size ? sent - head_size : 0;
    framed_body_bytes_ += (long long)written;
    if (counting_)
        body_bytes_ += (long long)written;
    head_.clear();
}

void ClientStream::send_held()
{
    if (framing_ == Framing::held)
        release_held(false);
}

// A small chunk goes out in one write with its size line and end, so an
// answer takes few packets.
void ClientStream::write_body(std::string_view body)
{
    static const size_t one_write_bytes = 16 * 1024;
    size_t written = 0;
    if (framing_ == Framing::no_body || body.empty()) {
        return;
    } else if (framing_ == Framing::held) {
        held_.append(body);
        if (held_.size() > max_held_answer_bytes)
            release_held(false);
        return;
    } else if (framing_ == Framing::chunked) {
        char size_line[24];
        int size_length = snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
        if (body.size() <= one_write_bytes) {
            std::string chunk(size_line, (size_t)size_length);
            chunk.append(body).append("\r\n");
            size_t sent = raw_write(chunk.data(), chunk.size());
            written = sent > (size_t)size_length ? std::min(body.size(), sent - (size_t)size_length) : 0;
        } else if (raw_write(size_line, (size_t)size_length) == (size_t)size_length) {
            written = raw_write(body.data(), body.size());
            raw_write("\r\n", 2);
        }
    } else if (framing_ == Framing::length) {
        long long room = declared_length_ - framed_body_bytes_;
        if ((long long)body.size() > room) {
            body_cut_ = true;
            body = body.substr(0, (size_t)room);
        }
        written = raw_write(body.data(), body.size());
    } else {
        written = raw_write(body.data(), body.size());
    }
    framed_body_bytes_ += (long long)written;
    if (counting_)
        body_bytes_ += (long long)written;
}

bool ClientStream::end_answer()
{
    bool whole = false;
    if (framing_ == Framing::head) { // the block never ended: send what there is
        raw_write(head_.data(), head_.size());
        raw_write(head_line_.data(), head_line_.size());
    } else if (framing_ == Framing::held) {
        release_held(true);
        whole = framed_body_bytes_ == declared_length_ && !body_cut_;
    } else if (framing_ == Framing::chunked) {
        whole = raw_write("0\r\n\r\n", 5) == 5;
    } else if (framing_ == Framing::length) {
        whole = framed_body_bytes_ == declared_length_ && !body_cut_;
    } else if (framing_ == Framing::no_body) {
        whole = true;
    }
    whole = whole && !gone_;
    framing_ = Framing::none;
    head_.clear();
    head_line_.clear();
    declared_length_ = -1;
    head_has_length_ = false;
    framed_body_bytes_ = 0;
    body_cut_ = false;
    head_only_ = head_complete_ = at_line_start_ = false;
    answer_started_ms_ = -1;
    program_group_ = 0;
    return whole;
}

// A kept connection's answers often end with a small write (the last
// chunk): without this it would wait for the client's acknowledgement of
// the write before it, which a client delays.
void ClientStream::send_without_delay()
{
    int on = 1;
    setsockopt(output_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool ClientStream::await_next_request(int milliseconds)
{
    deadline_ms_ = -1;
    body_left_ = 0;
    chunked_body_open_ = false;
    body_bytes_ = 0;
    if (pending_start_ < pending_end_)
        return true;
    struct pollfd entry = {input_, POLLIN, 0};
    long long end = monotonic_ms() + milliseconds;
    for (;;) {
        long long left = end - monotonic_ms();
        int ready = left > 0 ? poll(&entry, 1, (int)left) : 0;
        if (ready > 0)
            return read_input();
        if (!(ready < 0 && errno == EINTR))
            return false;
    }
}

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
    if (!wait_for_input())
        return false;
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

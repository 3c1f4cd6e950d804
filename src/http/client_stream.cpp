// The client connection's input buffer and the deadlines of the request.
// Each process holds an instance of the super-server, so a client must not
// hold one for as long as it likes: not by going quiet, and not by
// trickling its request a byte at a time either. The deadline therefore
// covers the whole of a part of the request, not each read.
#include "http/client_input.h"

#include "base/clock.h"
#include "base/log.h"
#include "http/response.h"
#include "base/string_helpers.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

static char pending[8192];
static size_t pending_start = 0;
static size_t pending_end = 0;

static const long long no_deadline = -1;
static long long deadline_ms = no_deadline;
static int deadline_seconds = 0;
static char deadline_part[32] = "";
static bool deadline_passed = false;

void set_input_deadline(const char *part, long long start_ms, int seconds)
{
    copy_bounded(deadline_part, part, sizeof deadline_part);
    deadline_seconds = seconds;
    deadline_ms = start_ms + (long long)seconds * 1000;
}

// Once the deadline has passed, every read ends at once; the first to see
// it ends the request. The error page reads the request itself when it
// was not read yet, and those reads find the deadline passed.
[[noreturn]] static void end_late_request()
{
    deadline_passed = true;
    format_bounded(response_info.error_message, sizeof response_info.error_message,
                   "The %s did not arrive within %d seconds; the request ends here.", deadline_part,
                   deadline_seconds);
    log_message(response_info.error_message);
    if (!response_info.status_sent) {
        response_info.status = 408;
        fatal_error_page(response_info.error_message);
    }
    finish_request();
}

// Milliseconds left before the deadline, at most `limit` (-1: no limit).
static int wait_allowed(int limit)
{
    if (deadline_ms == no_deadline)
        return limit;
    long long left = deadline_ms - monotonic_ms();
    if (left <= 0)
        return 0;
    return limit >= 0 && limit < left ? limit : (int)left;
}

// Waits for input; returns at once with false when the deadline passed
// earlier, and ends the request when it passes now.
static bool wait_for_input()
{
    if (deadline_passed)
        return false;
    struct pollfd entry = {0, POLLIN, 0};
    for (;;) {
        int allowed = wait_allowed(-1);
        if (allowed == 0)
            end_late_request();
        int ready = poll(&entry, 1, allowed);
        if (ready != 0 && !(ready < 0 && errno == EINTR))
            return true; // ready, or an error that the read reports
    }
}

static bool fill()
{
    pending_start = pending_end = 0;
    if (!wait_for_input())
        return false;
    ssize_t n;
    do {
        n = read(0, pending, sizeof pending);
    } while (n < 0 && errno == EINTR);
    pending_start = 0;
    pending_end = n > 0 ? (size_t)n : 0;
    return n > 0;
}

int read_input_line(char *buffer, int max_bytes)
{
    int count = 0;
    while (count < max_bytes) {
        if (pending_start == pending_end && !fill())
            break;
        char c = pending[pending_start++];
        buffer[count++] = c;
        if (c == '\n')
            break;
    }
    buffer[count] = '\0';
    return count;
}

static long read_pending(void *buffer, size_t length)
{
    size_t n = pending_end - pending_start;
    if (n > length)
        n = length;
    memcpy(buffer, pending + pending_start, n);
    pending_start += n;
    return (long)n;
}

long read_input(void *buffer, size_t length)
{
    if (length == 0)
        return 0;
    if (pending_start < pending_end)
        return read_pending(buffer, length);
    if (!wait_for_input())
        return 0;
    ssize_t n;
    do {
        n = read(0, buffer, length);
    } while (n < 0 && errno == EINTR);
    return n;
}

int input_ready(int milliseconds)
{
    if (pending_start < pending_end)
        return 1;
    if (deadline_passed)
        return 0;
    struct pollfd entry = {0, POLLIN, 0};
    int ready = poll(&entry, 1, wait_allowed(milliseconds));
    if (ready == 0 && deadline_ms != no_deadline && wait_allowed(-1) == 0)
        end_late_request();
    return ready > 0;
}

void discard_input(long max_bytes, int max_milliseconds)
{
    long long end = monotonic_ms() + max_milliseconds;
    char discard[8192];
    for (long total = 0; total < max_bytes;) {
        if (pending_start < pending_end) {
            total += read_pending(discard, sizeof discard);
            continue;
        }
        long long left = end - monotonic_ms();
        struct pollfd entry = {0, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, (int)left) <= 0)
            break;
        ssize_t n = read(0, discard, sizeof discard);
        if (n <= 0)
            break;
        total += n;
    }
}

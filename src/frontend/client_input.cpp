// The client connection's input buffer. A client that goes quiet in the
// middle of its request is taken to have ended it: each process holds an
// instance of the super-server, and a client that connects and sends
// nothing must not hold one for ever.
#include "client_input.h"

#include "log.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

int client_input_timeout_ms = 60000;

static char pending[8192];
static size_t pending_start = 0;
static size_t pending_end = 0;

// Waits for input; false (and a log line) when the client stayed silent.
static bool wait_for_input()
{
    struct pollfd entry = {0, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, client_input_timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        log_format("The client sent nothing for %d seconds; its request ends here.",
                   client_input_timeout_ms / 1000);
        return false;
    }
    return true; // ready, or an error that the read reports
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

long read_input(void *buffer, size_t length)
{
    if (length == 0)
        return 0;
    if (pending_start == pending_end) {
        if (!wait_for_input())
            return 0;
        ssize_t n;
        do {
            n = read(0, buffer, length);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    size_t n = pending_end - pending_start;
    if (n > length)
        n = length;
    memcpy(buffer, pending + pending_start, n);
    pending_start += n;
    return (long)n;
}

int input_ready(int milliseconds)
{
    if (pending_start < pending_end)
        return 1;
    struct pollfd entry = {0, POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0;
}

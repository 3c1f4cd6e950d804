// The client connection's input buffer.
#include "client_input.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

static char pending[8192];
static size_t pending_start = 0;
static size_t pending_end = 0;

static bool fill()
{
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

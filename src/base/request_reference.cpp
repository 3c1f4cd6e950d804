// SPDX-License-Identifier: Apache-2.0
// The request's reference, made when the process starts a request (one
// process serves the requests of one connection, in turn).
#include "base/request_reference.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <unistd.h>

static std::string reference;

// The milliseconds keep three digits: unpadded, 12 ms of process 345 and
// 123 ms of process 45 in the same second would give one id, and the
// database program would join the chunks of the two requests.
std::string format_unique_id(int seconds, int milliseconds, int pid)
{
    // Formatted by hand: a kept connection makes one per request.
    char text[48];
    char *end = std::to_chars(text, text + 16, seconds).ptr;
    for (int unit : {100, 10, 1})
        *end++ = (char)('0' + milliseconds / unit % 10);
    end = std::to_chars(end, text + sizeof text, pid).ptr;
    return std::string(text, end);
}

static long long reference_ms = -1; // the clock's milliseconds in the reference

static const std::string &make_reference(long long not_before_ms)
{
    static const int pid = (int)getpid();
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long ms = std::max((long long)now.tv_sec * 1000 + now.tv_nsec / 1000000, not_before_ms);
    reference = format_unique_id((int)(ms / 1000), (int)(ms % 1000), pid);
    reference_ms = ms;
    return reference;
}

const std::string &start_request_reference()
{
    return reference.empty() ? make_reference(0) : reference;
}

// Two requests of one process within a millisecond would share an id, and
// the database program would join their chunks: the next is always later.
const std::string &next_request_reference()
{
    return make_reference(reference_ms + 1);
}

const std::string &request_reference()
{
    return reference;
}

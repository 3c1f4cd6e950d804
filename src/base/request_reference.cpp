// SPDX-License-Identifier: Apache-2.0
// The request's reference, made once per process (one process serves one
// request).
#include "base/request_reference.h"

#include "base/text.h"

#include <ctime>
#include <unistd.h>

static std::string reference;

// The milliseconds keep three digits: unpadded, 12 ms of process 345 and
// 123 ms of process 45 in the same second would give one id, and the
// database program would join the chunks of the two requests.
std::string format_unique_id(int seconds, int milliseconds, int pid)
{
    return format_text("%i%03i%i", seconds, milliseconds, pid);
}

const std::string &start_request_reference()
{
    if (reference.empty()) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        reference = format_unique_id((int)now.tv_sec, (int)(now.tv_nsec / 1000000), (int)getpid());
    }
    return reference;
}

const std::string &request_reference()
{
    return reference;
}

// SPDX-License-Identifier: Apache-2.0
// The monotonic clock: wall-clock changes must not stretch or cut a
// deadline.
#include "base/clock.h"

#include <ctime>

long long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

long long monotonic_us()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

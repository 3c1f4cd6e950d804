// SPDX-License-Identifier: Apache-2.0
// The request identifier that the database program keys a request's
// chunks by: it must tell apart every pair of requests alive at once.
#include "base/request_reference.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

static std::string unique_id(int seconds, int milliseconds, int pid)
{
    return format_unique_id(seconds, milliseconds, pid);
}

TEST(RequestId, MillisecondsKeepThreeDigits)
{
    EXPECT_EQ(unique_id(1700000000, 0, 7), "17000000000007");
    EXPECT_EQ(unique_id(1700000000, 5, 4321), "17000000000054321");
    EXPECT_EQ(unique_id(1700000000, 999, 2147483647), "17000000009992147483647");
}

TEST(RequestId, RequestsOfOneSecondNeverShareAnIdentifier)
{
    // Same digits when run together: 12 ms of process 345 and 123 ms of process 45.
    EXPECT_NE(unique_id(1700000000, 12, 345), unique_id(1700000000, 123, 45));
    EXPECT_NE(unique_id(1700000000, 1, 23), unique_id(1700000000, 12, 3));
}

// One process serves the requests of a kept connection in turn, often
// several within a millisecond: each still gets an identifier of its own.
TEST(RequestId, RequestsOfOneConnectionNeverShareAnIdentifier)
{
    std::set<std::string> seen = {start_request_reference()};
    for (int i = 0; i < 1000; i++) {
        const std::string &next = next_request_reference();
        EXPECT_TRUE(seen.insert(next).second) << next;
        EXPECT_EQ(request_reference(), next);
    }
}

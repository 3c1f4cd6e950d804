// SPDX-License-Identifier: Apache-2.0
// The failure of base/outcome.h: the one place where a page's message and
// a log detail are cut to the error length, and the text the log gets.
#include "base/outcome.h"

#include <gtest/gtest.h>
#include <string>

TEST(Outcome, FailureTextsAreCutToTheErrorLength)
{
    const size_t limit = max_error_message_bytes;
    struct Case {
        size_t message_bytes, detail_bytes;
    } cases[] = {{0, 0}, {limit, 0}, {limit + 1, 0}, {10, limit + 1}, {limit + 5, limit * 3}, {limit, limit}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.message_bytes) + "/" + std::to_string(c.detail_bytes));
        Outcome failure = Outcome::fail(404, std::string(c.message_bytes, 'm'), std::string(c.detail_bytes, 'd'));
        EXPECT_FALSE(failure.ok());
        EXPECT_EQ(failure.status, 404);
        EXPECT_EQ(failure.message, std::string(std::min(c.message_bytes, limit), 'm'));
        EXPECT_EQ(failure.log_detail, std::string(std::min(c.detail_bytes, limit), 'd'));
    }
}

TEST(Outcome, TheLogSaysTheDetailWhenThereIsOne)
{
    EXPECT_EQ(Outcome::fail(500, "page", "page and the path /srv/x").log_text(), "page and the path /srv/x");
    EXPECT_EQ(Outcome::fail(500, "page").log_text(), "page");
    EXPECT_TRUE(Outcome::done().ok());
    EXPECT_EQ(Outcome::done().log_text(), "");
}

// SPDX-License-Identifier: Apache-2.0
// The activity figures: percentiles, time buckets and top lists.
#include "modules/dashboard/activity/activity_figures.h"

#include <gtest/gtest.h>

namespace {

// 2023-11-14 22:13:20 UTC: 20 seconds into a minute, 200 into ten.
constexpr time_t now = 1700000000;

// extended is true only when microseconds is given. Plain records carry 0, and the timing figures
// leave them out.
AccessRecord record(time_t time, int status, std::optional<long long> microseconds = std::nullopt,
                    std::string handler = "shop", std::string path = "/shop/ORDERS")
{
    AccessRecord r;
    r.time = time;
    r.status = status;
    r.extended = microseconds.has_value();
    r.microseconds = microseconds.value_or(0);
    r.handler = std::move(handler);
    r.path = std::move(path);
    return r;
}

} // namespace

// Nearest rank: the value at rank ceil(percent/100 × n) in sorted order. For {4,1,3,2} at 75,
// ceil(3) = 3 gives 3, and at 95, ceil(3.8) = 4 gives 4. For {3,1} at 50, rank 1 gives 1. With 20
// values, 95 gives rank 19 (value 19), and with 21 values, ceil(19.95) = 20. An empty list, 0 and
// 101 give nullopt.
TEST(ActivityFiguresTest, NearestRankPercentiles)
{
    struct Case {
        std::vector<long long> values;
        int percent;
        std::optional<long long> expected;
    };
    std::vector<long long> hundred;
    for (long long n = 100; n >= 1; n--)
        hundred.push_back(n);
    const Case cases[] = {
        {{}, 50, std::nullopt},
        {{7}, 50, 7},
        {{7}, 95, 7},
        {{3, 1}, 50, 1}, // the lower middle value
        {{3, 1, 2}, 50, 2},
        {{4, 1, 3, 2}, 50, 2},
        {{4, 1, 3, 2}, 95, 4},
        {{4, 1, 3, 2}, 75, 3},
        {hundred, 95, 95},
        {hundred, 50, 50},
        {hundred, 100, 100},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 1000}, 95, 19},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 1000}, 95, 20},
        {{5, 5, 5}, 95, 5},
        {{1, 2}, 0, std::nullopt},
        {{1, 2}, 101, std::nullopt},
    };
    for (const Case &c : cases) {
        std::vector<long long> values = c.values;
        EXPECT_EQ(percentile(values, c.percent), c.expected) << c.percent << " of " << c.values.size();
    }
}

// The codes shown below 200, and 600, have no class. Classes start at 200, 300, 400 and 500.
TEST(ActivityFiguresTest, StatusClasses)
{
    const std::pair<int, std::optional<StatusClass>> cases[] = {
        {0, std::nullopt},
        {100, std::nullopt},
        {199, std::nullopt},
        {200, StatusClass::success},
        {304, StatusClass::redirect},
        {404, StatusClass::client_error},
        {499, StatusClass::client_error},
        {500, StatusClass::server_error},
        {599, StatusClass::server_error},
        {600, std::nullopt},
    };
    for (const auto &[status, expected] : cases)
        EXPECT_EQ(status_class(status), expected) << status;
}

// Sixty one-minute buckets, the last starting at the start of now's minute (now − 20). now − 21
// falls into bucket 58. now + 40 lies past the last bucket, and now − 21 − 59·60 lies before the
// first, so neither is counted.
TEST(ActivityFiguresTest, HourByMinute)
{
    const std::vector<AccessRecord> records = {
        record(now, 200, 1000),          record(now - 20, 200, 3000),     record(now - 20, 503, 2000),
        record(now - 21, 404),           record(now - 21, 302, 9000),     record(now - 21, 0),
        record(now - 20 - 59 * 60, 500), record(now - 21 - 59 * 60, 200), record(now + 40, 200),
    };
    const Timeline timeline = count_timeline(records, TimeSpan::last_hour, now);
    ASSERT_EQ(timeline.buckets.size(), 60u);
    EXPECT_EQ(timeline.bucket_seconds, 60);
    EXPECT_EQ(timeline.buckets.back().start, now - 20);
    EXPECT_EQ(timeline.buckets.front().start, now - 20 - 59 * 60);

    const TimeBucket &last = timeline.buckets[59];
    // The requests array is indexed success, redirect, client error, server error: two 200s and
    // one 503. The timings 1000, 3000 and 2000 sort to 1000, 2000, 3000, so the median rank
    // ceil(1.5) = 2 gives 2000 and the p95 rank ceil(2.85) = 3 gives 3000.
    EXPECT_EQ(last.requests, (std::array<long, 4>{2, 0, 0, 1})); // now + 40 is the next minute
    EXPECT_EQ(last.median_microseconds, 2000);
    EXPECT_EQ(last.p95_microseconds, 3000);
    const TimeBucket &before = timeline.buckets[58];
    // The 302 and the 404 are counted by class. Status 0 has no class and goes to other instead.
    EXPECT_EQ(before.requests, (std::array<long, 4>{0, 1, 1, 0}));
    EXPECT_EQ(before.other, 1);
    EXPECT_EQ(before.median_microseconds, 9000); // one value: both are it
    EXPECT_EQ(before.p95_microseconds, 9000);
    // Only the 500 lands in the first bucket, and it is a plain record, so there is no median.
    EXPECT_EQ(timeline.buckets[0].requests, (std::array<long, 4>{0, 0, 0, 1}));
    EXPECT_EQ(timeline.buckets[0].median_microseconds, std::nullopt); // plain lines only

    long empty = 0;
    for (size_t n = 1; n < 58; n++)
        if (timeline.buckets[n].requests == std::array<long, 4>{} && !timeline.buckets[n].median_microseconds)
            empty++;
    EXPECT_EQ(empty, 57);
}

// 144 ten-minute buckets, the last starting at now − 200. now − 201 falls into bucket 142, now −
// 200 − 143·600 starts bucket 0 (404 at index 2), and one second earlier is dropped. Even no
// records give all 144 empty buckets.
TEST(ActivityFiguresTest, DayByTenMinutes)
{
    const std::vector<AccessRecord> records = {
        record(now - 200, 200),
        record(now - 201, 200),
        record(now - 200 - 143 * 600, 404),
        record(now - 201 - 143 * 600, 404),
    };
    const Timeline timeline = count_timeline(records, TimeSpan::last_day, now);
    ASSERT_EQ(timeline.buckets.size(), 144u);
    EXPECT_EQ(timeline.bucket_seconds, 600);
    EXPECT_EQ(timeline.buckets[143].requests[0], 1);
    EXPECT_EQ(timeline.buckets[142].requests[0], 1);
    EXPECT_EQ(timeline.buckets[0].requests[2], 1);
    EXPECT_TRUE(count_timeline({}, TimeSpan::last_day, now).buckets[5].requests == (std::array<long, 4>{}));
}

// Rows group records by handler or path. Failures count the 5xx codes shown (500, 502, 503), not
// 404, and rows with no failures are left out of that ordering. Equal counts are ordered by key,
// so config comes before docs and /api/x before /shop/B. For time taken, config has 5000, shop 30,
// api 2, and docs 0 because it is plain. limit cuts the list, and 0 gives none.
TEST(ActivityFiguresTest, TopHandlersAndPaths)
{
    const std::vector<AccessRecord> records = {
        record(now, 200, 10, "shop", "/shop/A"),
        record(now, 500, 10, "shop", "/shop/B"),
        record(now, 502, 10, "shop", "/shop/B"),
        record(now, 200, 5000, "config", "/config"),
        record(now, 404, std::nullopt, "docs", "/docs/x"),
        record(now, 200, 1, "api", "/api/x"),
        record(now, 503, 1, "api", "/api/x"),
    };
    auto keys = [](const std::vector<TopRow> &rows) {
        std::vector<std::string> names;
        for (const TopRow &row : rows)
            names.push_back(row.key);
        return names;
    };
    struct Case {
        TopKey key;
        TopOrder order;
        size_t limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {TopKey::handler, TopOrder::requests, 10, {"shop", "api", "config", "docs"}},
        {TopKey::handler, TopOrder::requests, 2, {"shop", "api"}},
        {TopKey::handler, TopOrder::failures, 10, {"shop", "api"}},
        {TopKey::handler, TopOrder::time_taken, 10, {"config", "shop", "api", "docs"}},
        {TopKey::path, TopOrder::requests, 10, {"/api/x", "/shop/B", "/config", "/docs/x", "/shop/A"}},
        {TopKey::path, TopOrder::failures, 1, {"/shop/B"}},
        {TopKey::path, TopOrder::requests, 0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keys(top_rows(records, c.key, c.order, c.limit)), c.expected);
    const std::vector<TopRow> shop = top_rows(records, TopKey::handler, TopOrder::requests, 1);
    // shop has three records, two of them 5xx, each with 10 µs, for a total of 30.
    EXPECT_EQ(shop[0].requests, 3);
    EXPECT_EQ(shop[0].failures, 2);
    EXPECT_EQ(shop[0].total_microseconds, 30);
    EXPECT_TRUE(top_rows({}, TopKey::path, TopOrder::requests, 5).empty());
}

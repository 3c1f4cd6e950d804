// SPDX-License-Identifier: Apache-2.0
// The figures of the activity view, counted from access-log records:
// requests per time bucket by status class, the time taken per bucket,
// and the handlers and paths with the most requests, failures and time.
//
// Percentiles are nearest-rank: of n values in ascending order, the p-th
// percentile is the value at rank ceil(p/100 * n) (counted from 1), so it
// is always one of the values measured. The median is the 50th percentile
// in that sense: the lower of the two middle values when n is even.
#pragma once

#include "modules/dashboard/activity/access_record.h"

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

enum class StatusClass { success, redirect, client_error, server_error };
constexpr size_t status_class_count = 4;

// The class of a status from 200 to 599; nullopt for any other (1xx, and
// 0 for a request that got no status line).
std::optional<StatusClass> status_class(int status);

// The nearest-rank percentile `percent` (0 < percent <= 100) of `values`,
// which it sorts; nullopt for no values.
std::optional<long long> percentile(std::vector<long long> &values, int percent);

struct TimeBucket {
    time_t start = 0;                                // UTC
    std::array<long, status_class_count> requests{}; // by StatusClass
    long other = 0;                                  // statuses of no class
    // The time taken (microseconds) by the requests of the bucket that
    // have it (extended lines); nullopt when none has.
    std::optional<long long> median_microseconds;
    std::optional<long long> p95_microseconds;
};

enum class TimeSpan {
    last_hour, // 60 buckets of a minute
    last_day,  // 144 buckets of 10 minutes
};

struct Timeline {
    time_t bucket_seconds = 0;
    std::vector<TimeBucket> buckets; // oldest first; the last holds `now`
};

// The buckets of `span` up to `now`, on whole minutes (or ten minutes) of
// UTC; records outside them are not counted.
Timeline count_timeline(const std::vector<AccessRecord> &records, TimeSpan span, time_t now);

enum class TopKey { handler, path };
enum class TopOrder { requests, failures, time_taken };

struct TopRow {
    std::string key;
    long requests = 0;
    long failures = 0;                // status 500 to 599
    long long total_microseconds = 0; // of the requests that have it
};

// The `limit` rows with the most requests, failures (rows without one are
// left out) or total time taken; ties in key order.
std::vector<TopRow> top_rows(const std::vector<AccessRecord> &records, TopKey key, TopOrder order, size_t limit);

// SPDX-License-Identifier: Apache-2.0
// Counting the access-log records into buckets and top lists.
#include "modules/dashboard/activity/activity_figures.h"

#include <algorithm>
#include <map>

std::optional<StatusClass> status_class(int status)
{
    if (status < 200 || status > 599)
        return std::nullopt;
    // The hundreds digit picks the class in enum order: 204 gives 0 (success), 302 gives 1, 404
    // gives 2, 503 gives 3.
    return (StatusClass)(status / 100 - 2);
}

std::optional<long long> percentile(std::vector<long long> &values, int percent)
{
    if (values.empty() || percent <= 0 || percent > 100)
        return std::nullopt;
    std::sort(values.begin(), values.end());
    // ceil(percent * n / 100), in integers
    const size_t rank = (values.size() * (size_t)percent + 99) / 100;
    return values[rank - 1];
}

Timeline count_timeline(const std::vector<AccessRecord> &records, TimeSpan span, time_t now)
{
    Timeline timeline;
    const size_t count = span == TimeSpan::last_hour ? 60 : 144;
    timeline.bucket_seconds = span == TimeSpan::last_hour ? 60 : 600;
    // `end` is the start of the bucket after the one holding `now`: with now = 125 and 60-second
    // buckets, end = 180 and the last bucket covers 120 to 179.
    const time_t end = (now / timeline.bucket_seconds + 1) * timeline.bucket_seconds;
    const time_t start = end - (time_t)count * timeline.bucket_seconds;
    timeline.buckets.resize(count);
    std::vector<std::vector<long long>> durations(count);
    for (size_t n = 0; n < count; n++)
        timeline.buckets[n].start = start + (time_t)n * timeline.bucket_seconds;
    for (const AccessRecord &record : records) {
        if (record.time < start || record.time >= end)
            continue;
        // The range check above keeps n within 0 .. count-1.
        const size_t n = (size_t)((record.time - start) / timeline.bucket_seconds);
        if (std::optional<StatusClass> kind = status_class(record.status))
            timeline.buckets[n].requests[(size_t)*kind]++;
        else
            timeline.buckets[n].other++;
        if (record.extended)
            durations[n].push_back(record.microseconds);
    }
    for (size_t n = 0; n < count; n++) {
        // Only extended records gave durations, so a bucket of plain lines gets nullopt;
        // percentile sorts each vector in place.
        timeline.buckets[n].median_microseconds = percentile(durations[n], 50);
        timeline.buckets[n].p95_microseconds = percentile(durations[n], 95);
    }
    return timeline;
}

std::vector<TopRow> top_rows(const std::vector<AccessRecord> &records, TopKey key, TopOrder order, size_t limit)
{
    std::map<std::string, TopRow> rows;
    for (const AccessRecord &record : records) {
        const std::string &name = key == TopKey::handler ? record.handler : record.path;
        // The first record of a name creates its row.
        TopRow &row = rows[name];
        row.key = name;
        row.requests++;
        if (record.status >= 500 && record.status <= 599)
            row.failures++;
        if (record.extended)
            row.total_microseconds += record.microseconds;
    }
    std::vector<TopRow> sorted;
    for (auto &[name, row] : rows)
        if (order != TopOrder::failures || row.failures > 0)
            sorted.push_back(std::move(row));
    auto measure = [order](const TopRow &row) {
        return order == TopOrder::requests   ? (long long)row.requests
               : order == TopOrder::failures ? (long long)row.failures
                                             : row.total_microseconds;
    };
    // The map gave key order; a stable sort keeps it among equals.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const TopRow &a, const TopRow &b) { return measure(a) > measure(b); });
    // The limit is applied after sorting, so the rows kept are the largest.
    if (sorted.size() > limit)
        sorted.resize(limit);
    return sorted;
}

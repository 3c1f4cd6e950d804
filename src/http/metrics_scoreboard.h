// SPDX-License-Identifier: Apache-2.0
// The metrics scoreboard: a small memory-mapped file of the installation
// that every server process adds its request's figures to at its end, with
// atomic additions and no lock, and that the metrics page reads. Its size
// is fixed: a handler beyond its slots is counted under "other". A file
// that is missing, of the wrong size or with a header that is not this
// layout's is rebuilt from zero (under an flock, so that processes that
// find it so at once rebuild it once).
//
// The counters only grow; they start from zero again only when the file
// is rebuilt, and the header keeps that time (the start time the metrics
// show, so that a scraper sees the reset).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The file inside the installation directory.
inline constexpr std::string_view default_scoreboard_file = "log/metrics.scoreboard";

// Handler slots, the first of them "other"; a name of more bytes than
// max_scoreboard_handler_bytes, or with a byte that is not printable
// ASCII, is counted under "other" too.
constexpr size_t scoreboard_slots = 32;
constexpr size_t max_scoreboard_handler_bytes = 31;
inline constexpr std::string_view other_handler = "other";

// Status codes 100 to 599 each have a counter; any other is counted as
// one code "other".
constexpr int first_counted_status = 100;
constexpr int last_counted_status = 599;
constexpr size_t status_counters = last_counted_status - first_counted_status + 2;

// The upper bounds of the duration histogram's buckets, in microseconds
// (5 ms to 10 s); a last bucket takes the longer requests.
inline constexpr std::array<uint64_t, 11> duration_bounds_us = {5000,   10000,   25000,   50000,   100000,  250000,
                                                                500000, 1000000, 2500000, 5000000, 10000000};

enum class DatabaseOutcome { success, failed, timed_out };
constexpr size_t database_outcomes = 3;

// One handler's counters as read.
struct HandlerCounters {
    std::string handler;
    std::vector<std::pair<int, uint64_t>> requests; // (status, count), counts above zero; status 0: "other"
    uint64_t response_bytes = 0;
    std::array<uint64_t, duration_bounds_us.size() + 1> duration_buckets{}; // not cumulative
    uint64_t duration_sum_us = 0;
    std::array<uint64_t, database_outcomes> database_attempts{}; // by DatabaseOutcome
};

struct ScoreboardSnapshot {
    time_t started = 0;                    // when the counters started from zero
    std::vector<HandlerCounters> handlers; // "other" first, then in the order the slots were taken
};

struct ScoreboardFile;

class Scoreboard {
public:
    // Opens the scoreboard at `path`, creating it (mode 0640) or rebuilding
    // it when it is not a whole scoreboard; nullptr with `error` when the
    // file cannot be opened, sized or mapped.
    static std::unique_ptr<Scoreboard> open(const std::string &path, std::string &error);
    ~Scoreboard();
    Scoreboard(const Scoreboard &) = delete;
    Scoreboard &operator=(const Scoreboard &) = delete;

    void count_request(std::string_view handler, int status, uint64_t response_bytes, uint64_t microseconds);
    void count_database_attempt(std::string_view handler, DatabaseOutcome outcome);

    ScoreboardSnapshot snapshot() const;

private:
    Scoreboard(int descriptor, ScoreboardFile *file) : descriptor_(descriptor), file_(file) {}
    // The slot that counts `handler`, taken when it has none yet.
    size_t slot_of(std::string_view handler);

    int descriptor_;
    ScoreboardFile *file_;
};

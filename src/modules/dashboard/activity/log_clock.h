// SPDX-License-Identifier: Apache-2.0
// What the logs' lines have in common: the clock of their time stamps
// (month, day and time of day, read as seconds on a calendar without time
// zones, as timegm counts them) and the bytes their writers write.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

// Printable ASCII only: the server's logs escape every other byte, so a
// line with one was not written by them.
bool printable_log_text(std::string_view line);

struct LogClock {
    int month = 0; // 0 for January
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// "Jan" .. "Dec" (as the logs write them) into 0 .. 11.
bool parse_month(std::string_view text, int &month);

// The clock in `year` as seconds since 1970 on that calendar; nullopt for
// a day or time that does not exist.
std::optional<time_t> clock_seconds(const LogClock &clock, int year);

// The process log's stamp, "Dec 05 13:05:00" (local time, no year).
std::optional<LogClock> parse_log_stamp(std::string_view text);

// The stamp's local time nearest to `near` (local seconds as
// clock_seconds counts them): the process log writes no year, so a line
// of December read in January is of the year before.
std::optional<time_t> clock_near(const LogClock &clock, time_t near);

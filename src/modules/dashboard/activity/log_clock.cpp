// SPDX-License-Identifier: Apache-2.0
// The logs' time stamps and bytes.
#include "modules/dashboard/activity/log_clock.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace {

bool two_digits(std::string_view text, int &number)
{
    // The explicit digit checks refuse a sign or a space, which from_chars would otherwise see.
    return text.size() == 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9' &&
           std::from_chars(text.data(), text.data() + 2, number).ec == std::errc();
}

bool leap(int year)
{
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

bool printable_log_text(std::string_view line)
{
    // Read as unsigned char, so bytes from 0x80 compare above 0x7f and are refused.
    for (unsigned char c : line)
        if (c < 0x20 || c >= 0x7f)
            return false;
    return true;
}

bool parse_month(std::string_view text, int &month)
{
    static const std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (size_t n = 0; n < months.size(); n++)
        if (text == months[n]) {
            month = (int)n;
            return true;
        }
    return false;
}

std::optional<time_t> clock_seconds(const LogClock &clock, int year)
{
    static const int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A second of 60 is let through; timegm counts it as the next minute's first second.
    if (year < 1970 || year > 9999 || clock.month < 0 || clock.month > 11 || clock.day < 1 || clock.hour > 23 ||
        clock.minute > 59 || clock.second > 60 || clock.hour < 0 || clock.minute < 0 || clock.second < 0)
        return std::nullopt;
    // February (month 1) has 29 days in a leap year.
    const int month_days = days_in_month[clock.month] + (clock.month == 1 && leap(year) ? 1 : 0);
    if (clock.day > month_days)
        return std::nullopt;
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = clock.month;
    fields.tm_mday = clock.day;
    fields.tm_hour = clock.hour;
    fields.tm_min = clock.minute;
    fields.tm_sec = clock.second;
    // timegm reads the fields as UTC, so no local time zone enters the count.
    return timegm(&fields);
}

std::optional<LogClock> parse_log_stamp(std::string_view text)
{
    LogClock clock;
    // Fixed layout "Dec 05 13:05:00": month, day, hour, minute and second each at its own offset.
    if (text.size() != 15 || text[3] != ' ' || text[6] != ' ' || text[9] != ':' || text[12] != ':' ||
        !parse_month(text.substr(0, 3), clock.month) || !two_digits(text.substr(4, 2), clock.day) ||
        !two_digits(text.substr(7, 2), clock.hour) || !two_digits(text.substr(10, 2), clock.minute) ||
        !two_digits(text.substr(13, 2), clock.second))
        return std::nullopt;
    // The 29th of February exists in some year: checked against a leap year.
    if (!clock_seconds(clock, 2000))
        return std::nullopt;
    return clock;
}

std::optional<time_t> clock_near(const LogClock &clock, time_t near)
{
    struct tm fields;
    if (gmtime_r(&near, &fields) == nullptr)
        return std::nullopt;
    std::optional<time_t> best;
    // The year before, the year of `near` and the year after are tried; a stamp of Dec 31 23:59
    // read near Jan 1 00:01 comes out in the earlier year, two minutes away. On a tie the earlier
    // year stays.
    for (int year = fields.tm_year + 1900 - 1; year <= fields.tm_year + 1900 + 1; year++) {
        std::optional<time_t> seconds = clock_seconds(clock, year);
        if (seconds && (!best || llabs(*seconds - near) < llabs(*best - near)))
            best = seconds;
    }
    return best;
}

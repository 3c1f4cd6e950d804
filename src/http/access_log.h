// SPDX-License-Identifier: Apache-2.0
// The access log: one line per request in the Combined Log Format,
//
//   host ident authuser [day/Mon/year:HH:MM:SS +zone] "request line" status bytes "referer" "user agent"
//
// or, in the extended form, that line followed by the time the request
// took in microseconds and the request's reference:
//
//   ... "referer" "user agent" 5123 17012345670424711
//
// (log tools that read the Combined Log Format read it as ever and leave
// the two fields out). Each line is appended with a single write so that
// the lines of concurrent processes never interleave. The client's texts
// are escaped so that a line can never be split or forged.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

struct Request;

// Longest text of a field taken from the request, before escaping.
constexpr size_t max_access_field_bytes = 1024;

struct AccessEntry {
    std::string_view client;       // the peer's address
    std::string_view user;         // the authenticated user, "" for none
    time_t time = 0;               // when the request arrived
    long utc_offset_seconds = 0;   // of the local time at `time`
    std::string_view request_line; // "" when nothing was read
    int status = 0;                // 0: no status line was sent
    long long body_bytes = 0;
    std::string_view referer;    // "" for none
    std::string_view user_agent; // "" for none
    // The extended form's fields.
    bool extended = false;
    long long microseconds = 0; // from the request's arrival to its line
    std::string_view reference; // "" for none
};

// "[10/Oct/2000:13:55:36 -0700]" for the local time `utc_offset_seconds`
// ahead of UTC.
std::string access_log_time(time_t when, long utc_offset_seconds);

// The whole line, its line feed included.
std::string access_log_line(const AccessEntry &entry);

// The request line as read: method, target and protocol, as far as they
// are known.
std::string access_request_line(const Request &request);

// Appends `line` to the file at `path` (created with mode 0640); a line
// that cannot be written is lost and counted (count_lost_log_line).
void append_access_line(const std::string &path, std::string_view line);

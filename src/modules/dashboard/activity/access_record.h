// SPDX-License-Identifier: Apache-2.0
// A line of the access log read back into its fields: the Combined Log
// Format line the server writes, and its extended form with the time the
// request took and the request's reference (http/access_log.h). The
// client's texts come back as the bytes the request held (the writer's
// \" \\ and \xHH undone), so whoever shows them escapes them for their
// page. A line that the writer could not have written (a raw control byte
// or a byte from 0x7f up, an unknown escape, a missing field, trailing
// text) is no record.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

struct AccessRecord {
    time_t time = 0;             // the request's arrival, UTC
    long utc_offset_seconds = 0; // of the local time the line was written in
    std::string client;          // "" for "-"
    std::string user;            // "" for "-"
    std::string request_line;    // "" when nothing was read
    std::string method;          // the request line's first word
    std::string path;            // its target up to the query
    // The target's first path segment (cut as the entry routine cuts it);
    // "" where the path has none (the default handler served it).
    std::string handler;
    int status = 0;           // 0 when no status line was sent
    long long body_bytes = 0; // "-" is 0
    std::string referer;
    std::string user_agent;
    // The extended form's fields.
    bool extended = false;
    long long microseconds = 0;
    std::string reference; // "" for "-"
};

std::optional<AccessRecord> parse_access_line(std::string_view line);

// "[10/Oct/2000:13:55:36 -0700]" read as UTC seconds and its offset.
bool parse_access_time(std::string_view text, time_t &time, long &utc_offset_seconds);

// SPDX-License-Identifier: Apache-2.0
// The access log: the Combined Log Format line, its extended form, and
// its single append.
#include "http/access_log.h"

#include "base/files.h"
#include "base/log.h"
#include "http/request.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

static void append_two_digits(std::string &text, long number)
{
    text += (char)('0' + number / 10 % 10);
    text += (char)('0' + number % 10);
}

std::string access_log_time(time_t when, long utc_offset_seconds)
{
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t local_time = when + utc_offset_seconds;
    struct tm local;
    if (gmtime_r(&local_time, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11)
        return "[-]";
    std::string text = "[";
    append_two_digits(text, local.tm_mday);
    text.append("/").append(months[local.tm_mon]).append("/").append(std::to_string(local.tm_year + 1900));
    text += ':';
    append_two_digits(text, local.tm_hour);
    text += ':';
    append_two_digits(text, local.tm_min);
    text += ':';
    append_two_digits(text, local.tm_sec);
    long minutes = labs(utc_offset_seconds) / 60;
    text += utc_offset_seconds < 0 ? " -" : " +";
    append_two_digits(text, minutes / 60 % 100);
    append_two_digits(text, minutes % 60);
    text += ']';
    return text;
}

// A field of the client's text: cut to its limit, "-" when empty, and
// every byte that could end the field or the line, or upset a terminal,
// written as \xHH (a quote and a backslash as \" and \\). A field that is
// not quoted has its spaces escaped too.
static void append_field(std::string &line, std::string_view text, bool quoted)
{
    static const char hex[] = "0123456789abcdef";
    if (quoted)
        line += '"';
    if (text.empty())
        line += '-';
    text = text.substr(0, max_access_field_bytes);
    size_t plain_from = 0; // the plain bytes since the last escape go in at once
    for (size_t at = 0; at < text.size(); at++) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const bool quote_or_backslash = c == '"' || c == '\\';
        if (!quote_or_backslash && c >= 0x20 && c < 0x7f && (c != ' ' || quoted))
            continue;
        line.append(text.substr(plain_from, at - plain_from));
        plain_from = at + 1;
        if (quote_or_backslash) {
            const char code[] = {'\\', static_cast<char>(c)};
            line.append(code, sizeof code);
        } else {
            const char code[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
            line.append(code, sizeof code);
        }
    }
    line.append(text.substr(plain_from));
    if (quoted)
        line += '"';
}

std::string access_log_line(const AccessEntry &entry)
{
    std::string line;
    line.reserve(256);
    append_field(line, entry.client, false);
    line += " - ";
    append_field(line, entry.user, false);
    line.append(" ").append(access_log_time(entry.time, entry.utc_offset_seconds)).append(" ");
    append_field(line, entry.request_line, true);
    line.append(" ").append(entry.status > 0 ? std::to_string(entry.status) : "-");
    line.append(" ").append(entry.body_bytes > 0 ? std::to_string(entry.body_bytes) : "-").append(" ");
    append_field(line, entry.referer, true);
    line += ' ';
    append_field(line, entry.user_agent, true);
    if (entry.extended) {
        line.append(" ").append(std::to_string(std::max(entry.microseconds, 0LL))).append(" ");
        append_field(line, entry.reference, false);
    }
    line += '\n';
    return line;
}

std::string access_request_line(const Request &request)
{
    std::string line = request.method;
    if (!request.uri.empty())
        line.append(" ").append(request.uri);
    if (!request.protocol.empty())
        line.append(" ").append(request.protocol);
    return line;
}

void append_access_line(const std::string &path, std::string_view line)
{
    if (!append_line(path, line, 0640))
        count_lost_log_line(path, errno);
}

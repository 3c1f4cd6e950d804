// SPDX-License-Identifier: Apache-2.0
// The log file. Every line is built whole and written with a single
// append so that lines of concurrent processes never interleave; nothing
// is kept open between messages because each process is short-lived.
#include "base/log.h"

#include "base/build_info.h"
#include "base/files.h"
#include "base/request_reference.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

// Longer messages are replaced by a note that they were too long.
static const size_t max_message_length = 4000;

static std::string log_path = std::string(default_install_path) + "/" + std::string(default_log_file);
static bool debugging = false;

void set_log_path(std::string path)
{
    log_path = std::move(path);
}

void set_log_debugging(bool on)
{
    debugging = on;
}

bool log_debugging()
{
    return debugging;
}

// A control byte from a request must not start a line of its own or
// rewrite the terminal of whoever reads the log, so CR and LF become \r
// and \n and every other control byte \xNN, and so does every byte from
// 0x7f up: C1 controls (0x9b, and its UTF-8 form 0xc2 0x9b) move cursors
// and clear screens on terminals that honour them. A backslash stays as it is:
// line breaks, the only structure of the file, cannot be forged with it,
// and doubling it would change every message that holds a Windows path.
void append_log_escaped(std::string &line, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    size_t plain = 0; // the start of the bytes not yet appended
    for (size_t at = 0; at < text.size(); at++) {
        unsigned char c = text[at];
        if (c >= 0x20 && c < 0x7f)
            continue;
        line.append(text.substr(plain, at - plain));
        plain = at + 1;
        if (c == '\r') {
            line += "\\r";
        } else if (c == '\n') {
            line += "\\n";
        } else {
            const char code[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
            line.append(code, sizeof code);
        }
    }
    line.append(text.substr(plain));
}

static void append_two_digits(std::string &text, int number)
{
    text += (char)('0' + number / 10 % 10);
    text += (char)('0' + number % 10);
}

// The local time as strftime's "%b %d %H:%M:%S " writes it in the C
// locale (a 24-hour clock: 09:59 is morning, 21:59 evening); empty when
// the time has no local form. A process logs its
// lines within a second or two, so the last second's text is kept.
const std::string &log_stamp(time_t now)
{
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static std::string stamp;
    static time_t stamped;
    static bool known = false;
    if (known && now == stamped)
        return stamp;
    known = true;
    stamped = now;
    stamp.clear();
    struct tm local;
    if (localtime_r(&now, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11)
        return stamp;
    stamp.append(months[local.tm_mon]).append(" ");
    append_two_digits(stamp, local.tm_mday);
    stamp += ' ';
    append_two_digits(stamp, local.tm_hour);
    stamp += ':';
    append_two_digits(stamp, local.tm_min);
    stamp += ':';
    append_two_digits(stamp, local.tm_sec);
    stamp += ' ';
    return stamp;
}

std::string log_line(time_t now, std::string_view text)
{
    std::string line = log_stamp(now);
    line.append(" Inst(").append(std::to_string(getpid())).append(")");
    // The request's reference, as its error page and the access log show
    // it; lines of a process that serves no request go without.
    if (const std::string &reference = request_reference(); !reference.empty())
        line.append(" Ref(").append(reference).append(")");
    line.append(" - ");
    // A message's own line end is the line's: it is not shown escaped.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.size() > max_message_length)
        line += "Log msg too long.";
    else
        append_log_escaped(line, text);
    line += '\n';
    return line;
}

// The lines lost and not yet reported, the last file that lost one and
// its reason.
static unsigned long lost_lines = 0;
static std::string lost_file;
static int lost_error = 0;

static std::string lost_lines_text()
{
    return std::to_string(lost_lines) + (lost_lines == 1 ? " log line" : " log lines") +
           " of this process could not be written (" + lost_file + ": " + strerror(lost_error) + ")";
}

// At the process's end: the count that no line of the log could carry.
static void report_lost_lines()
{
    if (lost_lines == 0)
        return;
    openlog(program_invocation_short_name, LOG_PID, LOG_DAEMON);
    syslog(LOG_WARNING, "%s", lost_lines_text().c_str());
    closelog();
    lost_lines = 0;
}

void count_lost_log_line(std::string_view file, int error_number)
{
    static bool reported_at_exit = false;
    if (!reported_at_exit)
        reported_at_exit = atexit(report_lost_lines) == 0;
    lost_lines++;
    lost_file = file;
    lost_error = error_number;
}

unsigned long lost_log_lines()
{
    return lost_lines;
}

void log_message(std::string_view text)
{
    const time_t now = time(nullptr);
    std::string lines;
    if (lost_lines > 0)
        lines = log_line(now, lost_lines_text());
    lines += log_line(now, text);
    if (append_line(log_path, lines, 0640))
        lost_lines = 0;
    else
        count_lost_log_line(log_path, errno);
}

static void log_formatted(const char *format, va_list args)
{
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    log_message(text);
}

void log_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    log_formatted(format, args);
    va_end(args);
}

void log_debug(std::string_view text)
{
    if (debugging)
        log_message(text);
}

void log_debug_format(const char *format, ...)
{
    if (!debugging)
        return;
    va_list args;
    va_start(args, format);
    log_formatted(format, args);
    va_end(args);
}

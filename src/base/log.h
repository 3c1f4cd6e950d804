// SPDX-License-Identifier: Apache-2.0
// The log file: one whole line appended per message, by any number of
// concurrent server processes, with the file opened and closed each time.
// Control bytes of a message are written as \r, \n and \xNN escapes, so a
// message is always one line; the file is created with mode 0640.
//
//   Dec 05 13:05:00  Inst(4711) Ref(17012345670424711) - message
//
// (local time on a 24-hour clock, the process id, the request's reference
// once the request has one, the message).
//
// The log belongs to the process, not to a request: the entry routine
// names its file and whether debugging is on, and every layer writes to
// it (a child process that will not stop is worth a line wherever it is
// noticed).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The log file inside the installation directory when -l names none:
// every installation keeps its own.
inline constexpr std::string_view default_log_file = "log/cxvoduzo.log";

void set_log_path(std::string path);
// Debugging adds the lines written with log_debug.
void set_log_debugging(bool on);
bool log_debugging();

void log_message(std::string_view text);

// A line of the process log or of the access log that could not be
// written (a full disk, a file that cannot be opened) never fails the
// request: it is counted. The next line of the process log that this
// process writes follows a line that says how many were lost, where and
// why; a count still unsaid when the process ends goes to the system log
// (standard error leads nowhere), and is dropped where there is none.
void count_lost_log_line(std::string_view file, int error_number);
// The lines counted so far and not yet reported.
unsigned long lost_log_lines();
// The line log_message appends for `text` at `now`, its line feed included.
std::string log_line(time_t now, std::string_view text);
// Its parts, for the logs of the database programs: the time stamp
// ("Dec 05 13:05:00 ", local time, trailing space included) and `text`
// appended with its control bytes escaped.
const std::string &log_stamp(time_t now);
void append_log_escaped(std::string &line, std::string_view text);
// Formats the message (cut to 4095 bytes), then logs it like log_message.
void log_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The same, only while debugging.
void log_debug(std::string_view text);
void log_debug_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

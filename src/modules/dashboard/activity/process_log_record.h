// SPDX-License-Identifier: Apache-2.0
// The lines of the other logs of a request, read back far enough to join
// them to its access-log line: the server's process log
//
//   Dec 05 13:05:00  Inst(4711) Ref(17012345670424711) - message
//
// and the database programs' log/programs.log
//
//   Dec 05 13:05:00  Ref(17012345670424711) shop/ORDERS - the program's line
//
// Their messages stay as the logs wrote them (control bytes already
// escaped there); a line with a byte the writers never write is no line
// of theirs.
#pragma once

#include "modules/dashboard/activity/access_record.h"
#include "modules/dashboard/activity/log_clock.h"

#include <optional>
#include <string>
#include <string_view>

struct ProcessLogLine {
    LogClock clock; // local time, no year
    long pid = 0;
    std::string reference; // "" for a line written before the request had one
    std::string message;
};

struct ProgramLogLine {
    LogClock clock;
    std::string reference; // "" for "-"
    std::string program;
    std::string message;
};

std::optional<ProcessLogLine> parse_process_log_line(std::string_view line);
std::optional<ProgramLogLine> parse_program_log_line(std::string_view line);

// The process id inside a reference made for a request that arrived at
// `time` (UTC seconds): the reference is the seconds, three digits of
// milliseconds and the process id, run together.
std::optional<long> reference_pid(std::string_view reference, time_t time);

// Whether a line belongs to the request of `record`: by the reference
// where both have one; a process-log line without one (written before the
// request had it) by the process id that the reference holds, within the
// seconds the request took.
bool belongs_to(const AccessRecord &record, const ProcessLogLine &line);
bool belongs_to(const AccessRecord &record, const ProgramLogLine &line);

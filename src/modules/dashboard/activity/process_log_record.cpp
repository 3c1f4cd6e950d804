// SPDX-License-Identifier: Apache-2.0
// Reading the process log's and programs.log's lines.
#include "modules/dashboard/activity/process_log_record.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace {

// The two spaces after the stamp, as log_stamp and the line format leave.
constexpr size_t stamp_bytes = 15;
constexpr size_t max_reference_bytes = 63;

bool digits_only(std::string_view text, size_t max_bytes)
{
    return !text.empty() && text.size() <= max_bytes && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<word>(<digits>)" at the start of `text`, taken off it.
std::optional<std::string_view> take_marked(std::string_view &text, std::string_view word)
{
    if (!text.starts_with(word) || text.size() <= word.size() || text[word.size()] != '(')
        return std::nullopt;
    size_t close = text.find(')', word.size());
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view inside = text.substr(word.size() + 1, close - word.size() - 1);
    text.remove_prefix(close + 1);
    return inside;
}

// A line's head: without its line feed, refused for a byte its writer
// never writes, and its stamp (with the two spaces after it) taken off.
std::optional<LogClock> take_head(std::string_view &line)
{
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (!printable_log_text(line) || line.size() < stamp_bytes + 2 || line.substr(stamp_bytes, 2) != "  ")
        return std::nullopt;
    std::optional<LogClock> clock = parse_log_stamp(line.substr(0, stamp_bytes));
    line.remove_prefix(stamp_bytes + 2);
    return clock;
}

} // namespace

std::optional<ProcessLogLine> parse_process_log_line(std::string_view line)
{
    ProcessLogLine parsed;
    std::optional<LogClock> clock = take_head(line);
    std::optional<std::string_view> pid = take_marked(line, "Inst");
    if (!clock || !pid || !digits_only(*pid, 9))
        return std::nullopt;
    parsed.clock = *clock;
    std::from_chars(pid->data(), pid->data() + pid->size(), parsed.pid);
    if (line.starts_with(" Ref(")) {
        line.remove_prefix(1);
        std::optional<std::string_view> reference = take_marked(line, "Ref");
        if (!reference || !digits_only(*reference, max_reference_bytes))
            return std::nullopt;
        parsed.reference = *reference;
    }
    if (!line.starts_with(" - "))
        return std::nullopt;
    parsed.message = line.substr(3);
    return parsed;
}

std::optional<ProgramLogLine> parse_program_log_line(std::string_view line)
{
    ProgramLogLine parsed;
    std::optional<LogClock> clock = take_head(line);
    std::optional<std::string_view> reference = take_marked(line, "Ref");
    if (!clock || !reference || (*reference != "-" && !digits_only(*reference, max_reference_bytes)) ||
        !line.starts_with(' '))
        return std::nullopt;
    line.remove_prefix(1);
    size_t dash = line.find(" - ");
    if (dash == 0 || dash == std::string_view::npos)
        return std::nullopt;
    parsed.clock = *clock;
    parsed.reference = *reference == "-" ? "" : std::string(*reference);
    parsed.program = line.substr(0, dash);
    parsed.message = line.substr(dash + 3);
    return parsed;
}

std::optional<long> reference_pid(std::string_view reference, time_t time)
{
    // The reference is made just before the arrival is taken: its seconds
    // are the arrival's or the one before (with as many digits, but at a
    // power of ten).
    for (time_t seconds : {time, time - 1}) {
        const std::string prefix = std::to_string(seconds);
        if (!reference.starts_with(prefix) || reference.size() <= prefix.size() + 3 ||
            !digits_only(reference, max_reference_bytes))
            continue;
        std::string_view pid = reference.substr(prefix.size() + 3);
        long number = 0;
        if (pid.size() <= 9 && pid.front() != '0' &&
            std::from_chars(pid.data(), pid.data() + pid.size(), number).ec == std::errc())
            return number;
    }
    return std::nullopt;
}

bool belongs_to(const AccessRecord &record, const ProcessLogLine &line)
{
    if (record.reference.empty())
        return false;
    if (!line.reference.empty())
        return line.reference == record.reference;
    std::optional<long> pid = reference_pid(record.reference, record.time);
    if (!pid || *pid != line.pid)
        return false;
    // Process ids come round again: only the seconds of this request.
    const time_t arrival = record.time + record.utc_offset_seconds;
    std::optional<time_t> written = clock_near(line.clock, arrival);
    const time_t took = (time_t)(record.microseconds / 1000000) + 1;
    return written && *written >= arrival - 1 && *written <= arrival + took;
}

bool belongs_to(const AccessRecord &record, const ProgramLogLine &line)
{
    return !record.reference.empty() && line.reference == record.reference;
}

// SPDX-License-Identifier: Apache-2.0
// The failure list: choosing the failures, reading the other logs once and
// joining their lines to each failure.
#include "modules/dashboard/activity_failures.h"

#include "base/text.h"
#include "modules/dashboard/activity/log_tail.h"
#include "modules/dashboard/activity/process_log_record.h"
#include "modules/dashboard/activity/svg_chart.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

// A log's lines of the requests listed: the lines with a reference are
// found by it, those without by the process id.
template <typename Line>
struct LineIndex {
    // Builds the failure list. failure_list_markup picks up to max_listed_failures failing
    // records, newest first, and only when there is at least one does it read the process log and
    // programs.log, each once, into a LineIndex. An index keeps its parsed lines oldest first,
    // with positions grouped by reference and, for process-log lines that have none, by process
    // id. For each failure, lines_of gathers the positions of its reference and adds the
    // process-id lines that belongs_to accepts. It sorts them into log order and keeps the newest
    // max_joined_lines, which the markup functions render escaped under a details element.
    std::vector<Line> lines;
    // Positions into lines; since lines are appended in log order, each of these vectors is
    // already ascending.
    std::unordered_map<std::string, std::vector<size_t>> by_reference;
    std::unordered_map<long, std::vector<size_t>> by_pid; // process-log lines without a reference
};

std::string clock_text(const LogClock &clock)
{
    // Index 0 is "Jan". month is reduced modulo 12 before indexing, which keeps any non-negative
    // value inside the table.
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return format_text("%s %02d %02d:%02d:%02d", months[clock.month % 12], clock.day, clock.hour, clock.minute,
                       clock.second);
}

LineIndex<ProcessLogLine> index_process_log(const std::string &path)
{
    LineIndex<ProcessLogLine> index;
    // An empty path is a log not kept, and it yields an index with no lines.
    if (path.empty())
        return index;
    const LogTail tail = LogTail::read(path);
    // newest(n) counts back from the newest line, so running n down from size - 1 to 0 visits the
    // oldest line first. The n-- > 0 form stops at zero without wrapping the unsigned index.
    for (size_t n = tail.size(); n-- > 0;) { // oldest first
        std::optional<ProcessLogLine> line = parse_process_log_line(tail.newest(n));
        if (!line)
            continue;
        const size_t at = index.lines.size();
        // Each line is filed under exactly one key: its reference when it has one, otherwise its
        // process id.
        if (!line->reference.empty())
            index.by_reference[line->reference].push_back(at);
        else
            index.by_pid[line->pid].push_back(at);
        index.lines.push_back(std::move(*line));
    }
    return index;
}

LineIndex<ProgramLogLine> index_programs_log(const std::string &path)
{
    LineIndex<ProgramLogLine> index;
    if (path.empty())
        return index;
    const LogTail tail = LogTail::read(path);
    for (size_t n = tail.size(); n-- > 0;) {
        std::optional<ProgramLogLine> line = parse_program_log_line(tail.newest(n));
        // A programs.log line with "-" has no reference, and this log gets no process-id fallback,
        // so such lines are not stored at all.
        if (!line || line->reference.empty())
            continue;
        index.by_reference[line->reference].push_back(index.lines.size());
        index.lines.push_back(std::move(*line));
    }
    return index;
}

// The positions of the lines of `record`, in log order.
template <typename Line>
std::vector<size_t> lines_of(const AccessRecord &record, const LineIndex<Line> &index, bool by_pid)
{
    std::vector<size_t> found;
    // A record without a reference joins nothing, not even by process id, because the process id
    // is read out of the reference.
    if (record.reference.empty())
        return found;
    if (auto at = index.by_reference.find(record.reference); at != index.by_reference.end())
        found = at->second;
    // Only the process log is searched by process id. reference_pid needs the record's time to
    // split the reference, and belongs_to then limits the lines to the seconds the request took.
    if (by_pid)
        if (std::optional<long> pid = reference_pid(record.reference, record.time))
            if (auto at = index.by_pid.find(*pid); at != index.by_pid.end())
                for (size_t n : at->second)
                    if (belongs_to(record, index.lines[n]))
                        found.push_back(n);
    // The two sources are separate ascending lists with no shared positions, since a line has only
    // one key, so a single sort restores log order without duplicates.
    std::sort(found.begin(), found.end());
    if (found.size() > max_joined_lines)
        found.erase(found.begin(), found.end() - (long)max_joined_lines);
    return found;
}

std::string process_lines_markup(const AccessRecord &record, const LineIndex<ProcessLogLine> &index)
{
    std::string text;
    for (size_t n : lines_of(record, index, true)) {
        const ProcessLogLine &line = index.lines[n];
        // The whole rebuilt line is escaped, so control and non-ASCII bytes in the message show as
        // \xHH. The reference is left out, because every line shown under a failure belongs to the
        // same request.
        text += chart_text(clock_text(line.clock) + "  Inst(" + std::to_string(line.pid) + ") " + line.message) + "\n";
    }
    return text;
}

std::string program_lines_markup(const AccessRecord &record, const LineIndex<ProgramLogLine> &index)
{
    std::string text;
    for (size_t n : lines_of(record, index, false)) {
        const ProgramLogLine &line = index.lines[n];
        text += chart_text(clock_text(line.clock) + "  " + line.program + " - " + line.message) + "\n";
    }
    return text;
}

std::string joined_markup(const AccessRecord &record, const LineIndex<ProcessLogLine> &process,
                          const LineIndex<ProgramLogLine> &programs, bool programs_kept)
{
    // Without a reference no line can be joined, so a note replaces both sections.
    if (record.reference.empty())
        return "<p class=\"note\">This line has no request reference (Combined Log Format): its log lines "
               "cannot be told from those of other requests.</p>";
    const std::string process_text = process_lines_markup(record, process);
    std::string html = "<h4>Server log</h4>";
    html += process_text.empty() ? "<p class=\"note\">No lines.</p>"
                                 : "<pre class=\"log_lines process_log\">" + process_text + "</pre>";
    // The server-log section is always shown, even with an empty process-log path, whereas the
    // programs.log section appears only when that log is kept.
    if (programs_kept) {
        const std::string program_text = program_lines_markup(record, programs);
        html += "<h4>Database programs (programs.log)</h4>";
        html += program_text.empty() ? "<p class=\"note\">No lines.</p>"
                                     : "<pre class=\"log_lines programs_log\">" + program_text + "</pre>";
    }
    return html;
}

std::string failure_markup(const AccessRecord &record, const std::string &joined)
{
    // Statuses from 500 up are red; anything else that gets listed (a connector's 404) is yellow.
    const char *colour = record.status >= 500 ? "red" : "yellow";
    return "<li class=\"failure\"><div class=\"failure_head\"><span class=\"failure_status " + std::string(colour) +
           "\">" + std::to_string(record.status) + "</span> <code class=\"request_line\">" +
           chart_text(record.request_line.empty() ? "-" : record.request_line) +
           "</code></div><div class=\"failure_facts\"><span>" + chart_text(shown_time(record.time)) +
           "</span> <span>client " + chart_text(record.client.empty() ? "-" : record.client) + "</span>" +
           (record.reference.empty() ? "" : " <span>reference " + chart_text(record.reference) + "</span>") +
           (record.extended ? format_text(" <span>%.3f s</span>", (double)record.microseconds / 1e6) : "") +
           "</div><details><summary>Log lines of this request</summary>" + joined + "</details></li>";
}

} // namespace

std::string failure_list_markup(const AccessLogView &view, const FailureFilter &filter, const HandlerTest &is_connector,
                                const JoinedLogs &logs)
{
    std::vector<const AccessRecord *> listed;
    // Records are stored oldest first, so walking them in reverse lists the newest matches,
    // stopping once max_listed_failures are found.
    for (auto at = view.records.rbegin(); at != view.records.rend() && listed.size() < max_listed_failures; ++at)
        if (listed_failure(*at, is_connector) && passes(*at, filter))
            listed.push_back(&*at);
    // The message says whether the filter could be what left the list empty.
    if (listed.empty())
        return "<p class=\"note\">No failures in the access log read" +
               std::string(filter.handler.empty() && filter.path.empty() && filter.status_class.empty()
                               ? "."
                               : " that pass the filter.") +
               "</p>";
    // The other logs are read only when there is something to list, and then once for all listed
    // failures.
    const LineIndex<ProcessLogLine> process = index_process_log(logs.process_log);
    const LineIndex<ProgramLogLine> programs = index_programs_log(logs.programs_log);
    std::string html = "<ol class=\"failures\">";
    for (const AccessRecord *record : listed)
        html += failure_markup(*record, joined_markup(*record, process, programs, !logs.programs_log.empty()));
    return html + "</ol>";
}

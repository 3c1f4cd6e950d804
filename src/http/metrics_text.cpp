// SPDX-License-Identifier: Apache-2.0
// Writing the metrics text: one family after the other, each with its
// HELP and TYPE lines, the slots of one name added together.
#include "http/metrics_text.h"

#include "base/text.h"

#include <map>

namespace {

// Writes the two lines that open a family; metrics_text calls it once per family, just before that
// family's samples.
void family(std::string &text, std::string_view name, std::string_view type, std::string_view help)
{
    text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Each handler's name goes through metrics_label_value, so a backslash, quote or line feed in it
// stays inside the quoted label.
std::string handler_label(std::string_view handler)
{
    return "handler=\"" + metrics_label_value(handler) + "\"";
}

// The braces are always written, so a sample without labels cannot use this.
void sample(std::string &text, std::string_view name, std::string_view labels, uint64_t value)
{
    text.append(name).append("{").append(labels).append("} ").append(std::to_string(value)).append("\n");
}

// Seconds from microseconds, exactly (no floating point on the way).
std::string seconds(uint64_t microseconds)
{
    // The integer and six-digit fraction come from division and remainder, e.g. 2500000 gives
    // "2.500000" and 5000 gives "0.005000".
    return format_text("%llu.%06llu", (unsigned long long)(microseconds / 1000000),
                       (unsigned long long)(microseconds % 1000000));
}

// Slots of one name (a name taken twice by a damaged file) as one.
std::map<std::string, HandlerCounters> by_handler(const ScoreboardSnapshot &snapshot)
{
    std::map<std::string, HandlerCounters> merged;
    for (const HandlerCounters &slot : snapshot.handlers) {
        // The map orders handlers by name, so every family lists them alphabetically rather than
        // in slot order.
        HandlerCounters &into = merged[slot.handler];
        into.handler = slot.handler;
        // Codes from both slots are added through a map, which also keeps them ascending; code 0
        // ("other") therefore comes first.
        std::map<int, uint64_t> codes(into.requests.begin(), into.requests.end());
        for (const auto &[code, count] : slot.requests)
            codes[code] += count;
        into.requests.assign(codes.begin(), codes.end());
        into.response_bytes += slot.response_bytes;
        for (size_t n = 0; n < into.duration_buckets.size(); n++)
            into.duration_buckets[n] += slot.duration_buckets[n];
        into.duration_sum_us += slot.duration_sum_us;
        for (size_t n = 0; n < into.database_attempts.size(); n++)
            into.database_attempts[n] += slot.database_attempts[n];
    }
    return merged;
}

// A bucket's bound as few digits as it needs ("0.005", "2.5", "10").
std::string bound_text(uint64_t microseconds)
{
    std::string text = seconds(microseconds);
    // Trailing zeros go: "0.005000" becomes "0.005", and "10.000000" becomes "10.", whose dot is
    // then dropped.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.'))
        text.pop_back();
    return text;
}

void duration_histogram(std::string &text, const HandlerCounters &counters)
{
    const std::string handler = handler_label(counters.handler);
    uint64_t cumulative = 0;
    // There is one bucket more than there are bounds, and that last one is labelled "+Inf"; each
    // bucket's value is the running total, as a histogram expects.
    for (size_t n = 0; n < counters.duration_buckets.size(); n++) {
        cumulative += counters.duration_buckets[n];
        const std::string bound = n < duration_bounds_us.size() ? bound_text(duration_bounds_us[n]) : "+Inf";
        sample(text, "cxvoduzo_request_duration_seconds_bucket", handler + ",le=\"" + bound + "\"", cumulative);
    }
    // The sum is decimal text from seconds(), so it is appended directly rather than through
    // sample, which takes an integer.
    text.append("cxvoduzo_request_duration_seconds_sum{").append(handler).append("} ");
    text.append(seconds(counters.duration_sum_us)).append("\n");
    // The count is the buckets' total as read, so that it always equals
    // the +Inf bucket even while other processes add.
    sample(text, "cxvoduzo_request_duration_seconds_count", handler, cumulative);
}

} // namespace

std::string metrics_label_value(std::string_view text)
{
    std::string escaped;
    // Every other byte, control bytes included, is copied unchanged.
    for (char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string metrics_text(const ScoreboardSnapshot &snapshot, std::string_view version)
{
    // Indexed by DatabaseOutcome's value, so the order must follow that enum's.
    static const char *const outcomes[] = {"success", "failed", "timed_out"};
    const std::map<std::string, HandlerCounters> handlers = by_handler(snapshot);
    std::string text;
    family(text, "cxvoduzo_requests_total", "counter", "Requests answered, by handler and status code.");
    // Only codes with a count above zero appear, since the snapshot keeps no others.
    for (const auto &[name, counters] : handlers)
        for (const auto &[code, count] : counters.requests)
            sample(text, "cxvoduzo_requests_total",
                   handler_label(name) + ",code=\"" + (code == 0 ? "other" : std::to_string(code)) + "\"", count);
    family(text, "cxvoduzo_response_bytes_total", "counter", "Bytes of response bodies sent, by handler.");
    for (const auto &[name, counters] : handlers)
        sample(text, "cxvoduzo_response_bytes_total", handler_label(name), counters.response_bytes);
    family(text, "cxvoduzo_request_duration_seconds", "histogram",
           "Time from a request's arrival to its end, by handler.");
    for (const auto &[name, counters] : handlers)
        duration_histogram(text, counters);
    family(text, "cxvoduzo_database_attempts_total", "counter", "Runs of database programs, by handler and outcome.");
    // All three outcomes are written for each handler, zeros included.
    for (const auto &[name, counters] : handlers)
        for (size_t n = 0; n < database_outcomes; n++)
            sample(text, "cxvoduzo_database_attempts_total", handler_label(name) + ",outcome=\"" + outcomes[n] + "\"",
                   counters.database_attempts[n]);
    family(text, "cxvoduzo_build_info", "gauge", "The server's version; always 1.");
    sample(text, "cxvoduzo_build_info", "version=\"" + metrics_label_value(version) + "\"", 1);
    family(text, "process_start_time_seconds", "gauge",
           "When the counters started from zero, in seconds since the epoch.");
    // There are no labels here, so the line is built by hand.
    text.append("process_start_time_seconds ").append(std::to_string(snapshot.started)).append("\n");
    return text;
}

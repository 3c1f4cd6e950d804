// SPDX-License-Identifier: Apache-2.0
// The relay of a database program's output: lines between the start and
// the end of its response block go to the client, control lines before
// it set the status or name a file to send, and error lines end the run.
//
// The relay waits at most dbTimeout seconds for the program to say
// anything. After the end line it reads on only while the program keeps
// talking, so a program that lingers after its answer never holds the
// answer back.
#include "modules/connector/wdb_relay.h"

#include "base/log.h"
#include "base/text.h"
#include "http/client_stream.h"
#include "http/response.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

static const int after_end_wait_ms = 200;
// A pause in the program's output this long sends the client the answer
// so far; a shorter one keeps it held, so that a small answer still goes
// out whole with its length (and an HTTP/1.0 client keeps its connection).
static const int pause_before_sending_ms = 100;

namespace {

// What a read of the output gives instead of a byte.
constexpr int input_ended = -1;
constexpr int input_late = -2;

// The program's output, read straight from its descriptor so that every
// wait can be bounded. Before it waits, what the client has been given
// so far is flushed: a program that answers slowly still has its answer
// reach the client as it comes.
struct OutputReader {
    OutputReader(int descriptor, ClientAnswer &answer) : fd(descriptor), answer(answer) {}
    int fd;
    ClientAnswer &answer;
    size_t start = 0;
    size_t end = 0;
    char data[65536];
};

struct RelayState {
    RelayState(const PlatformRecord &record, RunOrder order, ClientAnswer &answer, std::string &error_text)
        : record(record), last_run(order == RunOrder::last), answer(answer), error_text(error_text)
    {
    }
    const PlatformRecord &record;
    bool last_run;
    ClientAnswer &answer;
    std::string &error_text;
    bool started = false;
    bool printing = false;
    bool complete = false;
    bool ended = false; // the end line has been read
    bool separator_sent = false;
    std::string content_file;
    long long content_length = 0;
    // Why the run failed, where its output said so; and whether it asked
    // to be tried again with X-CXDB-STATUS 503.
    std::optional<AttemptOutcome> failure;
    std::optional<AttemptOutcome> marked_failure;
    bool try_again_status = false;
};

} // namespace

static int wait_readable(int fd, int timeout_ms)
{
    struct pollfd entry = {fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&entry, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return ready;
}

// Refills an empty reader: 1, or input_ended or input_late.
static int refill(OutputReader &reader, int timeout_ms)
{
    int ready = wait_readable(reader.fd, 0);
    if (ready == 0) // a program's next piece usually follows at once
        ready = wait_readable(reader.fd, std::min(timeout_ms, pause_before_sending_ms));
    if (ready == 0) {
        reader.answer.flush();
        reader.answer.client.send_held();
        ready = wait_readable(reader.fd, timeout_ms);
    }
    if (ready == 0)
        return input_late;
    ssize_t n;
    while ((n = read(reader.fd, reader.data, sizeof reader.data)) < 0 && errno == EINTR) {
    }
    if (ready < 0 || n <= 0)
        return input_ended;
    reader.start = 0;
    reader.end = (size_t)n;
    return 1;
}

// The line discipline of collect_line (NUL bytes dropped and not counted,
// the newline kept and ending the line, at most `max_bytes` stored), taken
// a span of the buffer at a time.
static int read_output_line(OutputReader &reader, std::string &line, size_t max_bytes, int timeout_ms)
{
    line.clear();
    while (line.size() < max_bytes) {
        if (reader.start == reader.end) {
            int result = refill(reader, timeout_ms);
            if (result < 0)
                return result;
        }
        const char *span = reader.data + reader.start;
        size_t length = std::min(reader.end - reader.start, max_bytes - line.size());
        const char *newline = (const char *)memchr(span, '\n', length);
        size_t upto = newline != nullptr ? (size_t)(newline - span) + 1 : length;
        const char *nul = (const char *)memchr(span, '\0', upto);
        if (nul != nullptr) {
            line.append(span, (size_t)(nul - span));
            reader.start += (size_t)(nul - span) + 1;
            continue;
        }
        line.append(span, upto);
        reader.start += upto;
        if (newline != nullptr)
            break;
    }
    return (int)line.size();
}

void ClientAnswer::emit(std::string_view text)
{
    response.write_status_line();
    response.write_headers(Response::Ending::open);
    // A large span goes out as it is, not copied into the piece first.
    if (text.size() >= answer_piece_bytes / 2) {
        flush();
        client.write(text);
        return;
    }
    pending.append(text);
    if (pending.size() >= answer_piece_bytes)
        flush();
}

void ClientAnswer::flush()
{
    if (pending.empty())
        return;
    client.write(pending);
    pending.clear();
}

bool send_content_file(const std::string &path, ClientAnswer &answer, std::string &error_text)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error_text = cut(format_text("cannot open '%s'", path.c_str()), max_error_text_bytes);
        return false;
    }
    answer.flush();
    log_debug_format("sending contents of file: %s", path.c_str());
    char block[8191];
    size_t n;
    while (!answer.client.gone() && (n = fread(block, 1, sizeof block, file)) > 0) {
        answer.client.write(std::string_view(block, n));
        log_debug_format("wrote %i bytes to socket", (int)n);
    }
    fclose(file);
    return true;
}

// --- lines -------------------------------------------------------------------

static bool is_marker(std::string_view line, std::string_view marker)
{
    return line.starts_with(marker) && (line.substr(marker.size()) == "\n" || line.substr(marker.size()) == "\r\n");
}

static bool is_line_end(std::string_view line)
{
    return line == "\n" || line == "\r\n";
}

static std::string_view up_to_line_end(std::string_view text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

static void debug_log_line(std::string_view title, std::string_view line)
{
    log_debug(title);
    log_debug(line);
}

// A "Content-type: " line opens the response; a named content file gets
// its length announced right after it.
static bool content_type_line(RelayState &relay, std::string_view line)
{
    if (!relay.content_file.empty()) {
        struct stat status;
        if (stat(relay.content_file.c_str(), &status) != 0) {
            relay.error_text =
                cut(format_text("Unable to open content file '%s'", relay.content_file.c_str()), max_error_text_bytes);
            relay.failure = AttemptOutcome::failed;
            return false;
        }
        relay.content_length = status.st_size;
    }
    relay.printing = true;
    relay.answer.emit(line);
    if (!relay.content_file.empty()) {
        relay.answer.emit(format_text("Content-length: %lld\r\n", relay.content_length));
        log_debug_format("Sending Content-length header; length=%lld", relay.content_length);
    }
    return true;
}

static const char *const user_limit_texts[] = {
    "User limit reached",
    "Licensed # of users has been reached",
    "UniVerse user limit has been reached",
    "Licensed number of users exceeded",
    "Too many users",
    "Maximum concurrent licensed user limit exceeded",
};

// The error line ends the run; the connector logs its message with the
// attempt. A failure the database marked is of that kind; one it asked to
// be tried again with status 503 is busy; any other may have done work.
static bool error_line(RelayState &relay, std::string_view line)
{
    std::string_view message = line.substr(line.size() > 9 && line[9] == ' ' ? 10 : 9);
    relay.error_text = cut(message, max_error_text_bytes);
    if (relay.answer.response.status == 200)
        relay.answer.response.status = 500;
    relay.failure =
        relay.marked_failure.value_or(relay.try_again_status ? AttemptOutcome::busy : AttemptOutcome::failed);
    return false;
}

// "X-CXDB-FAILURE: refused", "not-started" or "after-start" before an
// error line says what kind of failure it reports.
static void failure_mark(RelayState &relay, std::string_view value)
{
    value = up_to_line_end(value);
    if (value == "refused")
        relay.marked_failure = AttemptOutcome::refused;
    else if (value == "not-started")
        relay.marked_failure = AttemptOutcome::not_started;
    else if (value == "after-start") // even with a status of 503, which would say busy
        relay.marked_failure = AttemptOutcome::failed;
    log_debug_format("X-CXDB-FAILURE header found: %.*s", (int)value.size(), value.data());
}

// Lines outside the response block. Returns false when the run ends.
static bool control_line(RelayState &relay, std::string_view line)
{
    if (line.starts_with("Client-Count: "))
        return true;
    if (line.starts_with("X-CXDB-STATUS: ")) {
        int status = atoi(std::string(line.substr(15)).c_str());
        if (status >= 1 && status <= 999) {
            relay.answer.response.status = status;
            relay.try_again_status = status == 503;
            log_debug_format("X-CXDB-STATUS header found: %d", status);
        }
        return true;
    }
    if (line.starts_with("X-CXDB-CONTENT-FILE: ")) {
        std::string_view path = line.substr(21);
        relay.content_file = path.substr(0, path.find_last_not_of("\r\n") + 1);
        log_debug_format("X-CXDB-CONTENT-FILE header found: %s", relay.content_file.c_str());
        return true;
    }
    if (line.starts_with("X-CXDB-FAILURE: ")) {
        failure_mark(relay, line.substr(16));
        return true;
    }
    if (line.starts_with("500 ERROR"))
        return error_line(relay, line);
    for (const char *text : user_limit_texts) {
        if (line.find(text) == std::string_view::npos)
            continue;
        relay.error_text = "No database licenses available to process request";
        relay.answer.response.status = 503;
        relay.failure = AttemptOutcome::busy;
        debug_log_line("No database licenses available:", line);
        return false;
    }
    debug_log_line("Discarding database output (printing not enabled):", line);
    return true;
}

// Lines that relay_line would only pass on: any line but a start or end
// line or one naming a content type.
static bool plain_body_line(std::string_view line)
{
    switch (line[0]) {
    case '7': return !is_marker(line, "700 WDB-START");
    case '8': return !is_marker(line, "800 WDB-COMPLETE");
    case 'C':
    case 'c': return !starts_with_nocase(line, "Content-type: ");
    default: return true;
    }
}

// The body's plain lines waiting in the reader, taken as one span: whole
// lines that read_output_line would return as they are (a line feed within
// max_output_line_bytes, no NUL byte) and that relay_line would only pass
// on. Its length; 0 where the next line needs relay_line.
static size_t plain_body_span(const RelayState &relay, const OutputReader &reader)
{
    if (!relay.printing || !relay.separator_sent || log_debugging())
        return 0;
    const char *begin = reader.data + reader.start;
    const char *end = reader.data + reader.end;
    const char *at = begin;
    while (at < end) {
        size_t room = std::min((size_t)(end - at), max_output_line_bytes);
        const char *newline = (const char *)memchr(at, '\n', room);
        if (newline == nullptr)
            break;
        std::string_view line(at, (size_t)(newline - at) + 1);
        if (!plain_body_line(line) || memchr(at, '\0', line.size()) != nullptr)
            break;
        at = newline + 1;
    }
    return (size_t)(at - begin);
}

// One line of output. Returns false when the run ends.
static bool relay_line(RelayState &relay, std::string &line)
{
    if (!relay.printing)
        line.erase(std::remove(line.begin(), line.end(), '\a'), line.end());
    if (is_marker(line, "700 WDB-START")) {
        relay.started = true;
        log_debug("Received start block from DB");
        if (!relay.record.ctype_is_start) {
            relay.printing = true;
            log_debug("Received start header, printing enabled.");
        }
        return true;
    }
    if (relay.started && starts_with_nocase(line, "Content-type: "))
        return content_type_line(relay, line);
    if (is_marker(line, "800 WDB-COMPLETE")) {
        relay.complete = relay.complete || !relay.last_run || relay.printing;
        relay.printing = false;
        relay.ended = true;
        return true;
    }
    if (!relay.printing)
        return control_line(relay, line);
    debug_log_line("Sending char string from DB:", line);
    relay.answer.emit(line);
    if (!relay.separator_sent && is_line_end(line))
        relay.separator_sent = true;
    return true;
}

static AttemptOutcome finish_relay(RelayState &relay)
{
    if (!relay.content_file.empty() && relay.complete && relay.last_run) {
        if (!relay.separator_sent)
            relay.answer.emit("\r\n");
        relay.complete = send_content_file(relay.content_file, relay.answer, relay.error_text);
        if (!relay.complete)
            relay.failure = AttemptOutcome::failed;
    }
    if (relay.complete)
        return AttemptOutcome::completed;
    log_debug("DB failure, cannot parse results from host.");
    return relay.failure.value_or(relay.try_again_status ? AttemptOutcome::busy : AttemptOutcome::cut_off);
}

// How long the relay waits for the next byte.
static int wait_ms(const RelayState &relay)
{
    long long silence_ms = (long long)relay.record.timeout_seconds * 1000;
    return relay.ended ? after_end_wait_ms : silence_ms > INT_MAX ? INT_MAX : (int)silence_ms;
}

// Reads and relays the next line. Returns false when the run ends.
static bool relay_next_line(RelayState &relay, OutputReader &reader, std::string &line)
{
    int result = read_output_line(reader, line, max_output_line_bytes, wait_ms(relay));
    if (result == input_ended) {
        log_debug("Breaking at EOF");
        return false;
    }
    if (result == input_late) {
        if (!relay.ended) {
            relay.error_text =
                format_text("Database program sent nothing for %d seconds (dbTimeout).", relay.record.timeout_seconds);
            relay.failure = AttemptOutcome::timed_out;
        }
        return false;
    }
    return relay_line(relay, line);
}

AttemptOutcome relay_wdb_output(const PlatformRecord &record, RunOrder order, int output, ClientAnswer &answer,
                                std::string &error_text)
{
    RelayState relay(record, order, answer, error_text);
    OutputReader reader(output, answer);
    std::string line;
    for (;;) {
        if (size_t span = plain_body_span(relay, reader); span > 0) {
            answer.emit(std::string_view(reader.data + reader.start, span));
            reader.start += span;
        } else if (!relay_next_line(relay, reader, line))
            break;
        if (answer.client.gone())
            return AttemptOutcome::client_gone; // the rest of the answer is not read
    }
    AttemptOutcome outcome = finish_relay(relay);
    answer.flush();
    return outcome;
}

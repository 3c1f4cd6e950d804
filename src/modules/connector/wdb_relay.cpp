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
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"
#include "base/line_collector.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

static const int after_end_wait_ms = 200;

namespace {

enum { INPUT_ENDED = -1, INPUT_LATE = -2 };

// The program's output, read straight from its descriptor so that every
// wait can be bounded.
struct OutputReader {
    int fd;
    int start = 0;
    int end = 0;
    char data[8192];
};

struct RelayState {
    const PlatformRecord *record;
    bool final;
    char *error_text;
    int error_size;
    bool started = false;
    bool printing = false;
    bool complete = false;
    bool ended = false; // the end line has been read
    bool separator_sent = false;
    char content_file[1024] = "";
    long long content_length = 0;
};

} // namespace

static int next_byte(OutputReader &reader, int timeout_ms)
{
    if (reader.start == reader.end) {
        struct pollfd entry = {reader.fd, POLLIN, 0};
        int ready;
        while ((ready = poll(&entry, 1, timeout_ms)) < 0 && errno == EINTR) {
        }
        if (ready == 0)
            return INPUT_LATE;
        ssize_t n;
        while ((n = read(reader.fd, reader.data, sizeof reader.data)) < 0 && errno == EINTR) {
        }
        if (ready < 0 || n <= 0)
            return INPUT_ENDED;
        reader.start = 0;
        reader.end = (int)n;
    }
    return (unsigned char)reader.data[reader.start++];
}

void emit_output(const char *text)
{
    write_status_line();
    write_response_headers(0);
    client_write(text, strlen(text));
}

int send_content_file(const char *path, char *error_text, int error_size)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        format_bounded(error_text, error_size, "cannot open '%s'", path);
        return 0;
    }
    if (server_config.debug)
        log_format("sending contents of file: %s", path);
    char block[8191];
    size_t n;
    while (!client_gone() && (n = fread(block, 1, sizeof block, file)) > 0) {
        client_write(block, n);
        if (server_config.debug)
            log_format("wrote %i bytes to socket", (int)n);
    }
    fclose(file);
    return 1;
}

// --- lines -------------------------------------------------------------------

static bool is_marker(const char *line, const char *marker)
{
    size_t length = strlen(marker);
    return strncmp(line, marker, length) == 0 && (strcmp(line + length, "\n") == 0 || strcmp(line + length, "\r\n") == 0);
}

static void debug_log_line(const char *title, const char *line)
{
    if (server_config.debug) {
        log_message(title);
        log_message(line);
    }
}

// A "Content-type: " line opens the response; a named content file gets
// its length announced right after it.
static bool content_type_line(RelayState &relay, const char *line)
{
    if (relay.content_file[0] != '\0') {
        struct stat status;
        if (file_status(relay.content_file, &status) != 0) {
            format_bounded(relay.error_text, relay.error_size, "Unable to open content file '%s'", relay.content_file);
            return false;
        }
        relay.content_length = status.st_size;
    }
    relay.printing = true;
    emit_output(line);
    if (relay.content_file[0] != '\0') {
        char header[64];
        format_bounded(header, sizeof header, "Content-length: %lld\r\n", relay.content_length);
        emit_output(header);
        if (server_config.debug)
            log_format("Sending Content-length header; length=%lld", relay.content_length);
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

// Lines outside the response block. Returns false when the run ends.
static bool control_line(RelayState &relay, const char *line)
{
    if (strncmp(line, "Client-Count: ", 14) == 0)
        return true;
    if (strncmp(line, "X-CXDB-STATUS: ", 15) == 0) {
        int status = atoi(line + 15);
        if (status >= 1 && status <= 999) {
            response_info.status = status;
            if (server_config.debug)
                log_format("X-CXDB-STATUS header found: %d", status);
        }
        return true;
    }
    if (strncmp(line, "X-CXDB-CONTENT-FILE: ", 21) == 0) {
        copy_bounded(relay.content_file, line + 21, sizeof relay.content_file);
        strip_newline(relay.content_file);
        if (server_config.debug)
            log_format("X-CXDB-CONTENT-FILE header found: %s", relay.content_file);
        return true;
    }
    if (strncmp(line, "500 ERROR", 9) == 0) {
        const char *message = line[9] == ' ' ? line + 10 : line + 9;
        log_format("Error message from database: %.*s", (int)strcspn(message, "\r\n"), message);
        copy_bounded(relay.error_text, message, relay.error_size);
        if (response_info.status == 200)
            response_info.status = 500;
        return false;
    }
    for (const char *text : user_limit_texts) {
        if (strstr(line, text) == nullptr)
            continue;
        copy_bounded(relay.error_text, "No database licenses available to process request", relay.error_size);
        log_message(relay.error_text);
        response_info.status = 503;
        debug_log_line("No database licenses available:", line);
        return false;
    }
    debug_log_line("Discarding database output (printing not enabled):", line);
    return true;
}

// One line of output. Returns false when the run ends.
static bool relay_line(RelayState &relay, char *line)
{
    if (!relay.printing)
        remove_char(line, '\a');
    if (is_marker(line, "700 WDB-START")) {
        relay.started = true;
        if (server_config.debug)
            log_message("Received start block from DB");
        if (relay.record->ctype_is_start != 1) {
            relay.printing = true;
            if (server_config.debug)
                log_message("Received start header, printing enabled.");
        }
        return true;
    }
    if (relay.started && prefix_equal(line, "Content-type: ", 14))
        return content_type_line(relay, line);
    if (is_marker(line, "800 WDB-COMPLETE")) {
        relay.complete = relay.complete || !relay.final || relay.printing;
        relay.printing = false;
        relay.ended = true;
        return true;
    }
    if (!relay.printing)
        return control_line(relay, line);
    debug_log_line("Sending char string from DB:", line);
    emit_output(line);
    if (!relay.separator_sent && (strcmp(line, "\n") == 0 || strcmp(line, "\r\n") == 0))
        relay.separator_sent = true;
    return true;
}

static int finish_relay(RelayState &relay)
{
    if (relay.content_file[0] != '\0' && relay.complete && relay.final) {
        if (!relay.separator_sent)
            emit_output("\r\n");
        relay.complete = send_content_file(relay.content_file, relay.error_text, relay.error_size);
    }
    if (!relay.complete && server_config.debug)
        log_message("DB failure, cannot parse results from host.");
    return relay.complete ? 1 : 0;
}

int relay_wdb_output(const PlatformRecord *record, int final, FILE *stream, char *error_text, int error_size)
{
    RelayState relay{record, final != 0, error_text, error_size};
    static OutputReader reader;
    reader.fd = fileno(stream);
    reader.start = reader.end = 0;
    char line[1024];
    for (;;) {
        long long silence_ms = (long long)record->timeout_seconds * 1000;
        int wait_ms = relay.ended ? after_end_wait_ms : silence_ms > INT_MAX ? INT_MAX : (int)silence_ms;
        int result = collect_line(line, sizeof line, [&] { return next_byte(reader, wait_ms); });
        if (result == INPUT_ENDED) {
            if (server_config.debug)
                log_message("Breaking at EOF");
            break;
        }
        if (result == INPUT_LATE) {
            if (!relay.ended) {
                format_bounded(error_text, error_size, "Database program sent nothing for %d seconds (dbTimeout).",
                               record->timeout_seconds);
                log_message(error_text);
            }
            break;
        }
        if (!relay_line(relay, line))
            break;
        if (client_gone()) {
            log_message("The client has gone; the rest of the database program's answer is not read.");
            return 0;
        }
    }
    return finish_relay(relay);
}

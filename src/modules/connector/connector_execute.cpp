// The connector's execute routine: reads the handler's platform, runs the
// database program once per chunk of the parameter string (or once with
// the whole string on its input, in variable mode), or sends each chunk's
// command to an OpenInsight engine; retries failed runs and relays the
// output.
#include "base/child_process.h"
#include "modules/connector/connector.h"
#include "modules/connector/openinsight.h"
#include "modules/connector/wdb_relay.h"

#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Bits 0 and 1 of dbVarMode choose the line ending of the input lines.
static const char *line_ending(int var_mode)
{
    switch (var_mode & 3) {
    case 2: return "\r\n";
    case 3: return "\r";
    default: return "\n";
    }
}

// Variable mode: the parameter string becomes the program's input, one
// line per chunk, with the database command line first when bit 2 is set.
static int prepare_variable_input(const PlatformRecord *record, int count, const char *cnt)
{
    RequestInfo &r = request_info;
    const char *ending = line_ending(record->var_mode);
    size_t ending_length = strlen(ending);
    size_t length = strlen(r.query_string);
    bool command_first = (record->var_mode & 4) != 0;
    if (count == 1 && !command_first && length + ending_length + 1 <= (size_t)r.query_capacity) {
        strcat(r.query_string, ending);
        return 1;
    }
    char command_line[10240];
    size_t new_length = length + count * ending_length + 1;
    if (command_first) {
        build_database_command_line(record, command_line, sizeof command_line, "1", cnt, 0);
        new_length += strlen(command_line) + ending_length;
        if (server_config.debug) {
            log_message("Actual database command:");
            log_message(command_line);
        }
    }
    char *input = (char *)malloc(new_length);
    if (input == nullptr) {
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "mod_cxconnector.c: cannot allocate anymore memory for query string rebuild. Requested: %i bytes",
                       (int)new_length);
        log_message(response_info.error_message);
        return 0;
    }
    char *out = input;
    if (command_first)
        out = stpcpy(stpcpy(out, command_line), ending);
    size_t chunk = (size_t)record->max_request;
    for (int n = 0; n < count; n++) {
        size_t at = n * chunk;
        size_t take = length - at < chunk ? length - at : chunk;
        memcpy(out, r.query_string + at, take);
        out = stpcpy(out + take, ending);
    }
    *out = '\0';
    free(r.query_string);
    r.query_string = input;
    r.query_capacity = (int)new_length;
    return 1;
}

// The program learns which attempt it is, so that state it keeps for
// the retries of a chunk can go with the last one.
static void set_attempt_environment(int attempt, int attempts)
{
    char text[16];
    format_bounded(text, sizeof text, "%d", attempt);
    setenv("CXDB_ATTEMPT", text, 1);
    format_bounded(text, sizeof text, "%d", attempts);
    setenv("CXDB_ATTEMPTS", text, 1);
}

// Attempts one run until it succeeds or dbFails attempts have failed.
// Every attempt starts from the request's status; when all fail, the
// status the last one to set a status set stands. A failed attempt's
// program, and all it started, is stopped before anything goes on, so no
// two attempts of one request ever run at the same time.
static int run_with_retries(const PlatformRecord *record, const char *command, const char *input, int final,
                            char *error_text, int error_size)
{
    int request_status = response_info.status;
    int failed_status = request_status;
    for (int failures = 0; failures < record->fails;) {
        if (!response_info.status_sent)
            response_info.status = request_status;
        set_attempt_environment(failures + 1, record->fails);
        pid_t group = 0;
        FILE *output = popen2_group(command, input, &group);
        int completed = 0;
        if (output == nullptr) {
            format_bounded(error_text, error_size, "Database request FAILED, Null Pointer.  Failure number: %i",
                           failures + 1);
            if (server_config.debug)
                log_message(error_text);
        } else {
            completed = relay_wdb_output(record, final, output, error_text, error_size);
            pclose2(output);
        }
        if (completed)
            return 1;
        end_process_group(group);
        if (client_gone())
            return 0; // nobody is left to answer: no further attempt
        if (response_info.status != request_status)
            failed_status = response_info.status;
        failures++;
    }
    if (!response_info.status_sent)
        response_info.status = failed_status;
    return 0;
}

static void log_executable_command(const PlatformRecord *record, const char *seq, const char *cnt, int use_chunk,
                                   int with_command_line)
{
    static char shown[10240];
    executable_command_for_log(record, shown, sizeof shown, seq, cnt, use_chunk, with_command_line, 0);
    log_message("Actual executable command:");
    log_message(shown);
}

static int report_failure(char *error_text)
{
    copy_bounded(response_info.error_message, "mod_cxconnector.c Database connection failed!",
                 sizeof response_info.error_message);
    log_message(response_info.error_message);
    if (!is_blank(error_text)) {
        strip_newline(error_text);
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "Database connection failure: %s", error_text);
    }
    return 0;
}

// The number of chunks of the parameter string, at least 1.
static int count_chunks(const PlatformRecord *record, char *cnt, int cnt_size)
{
    int length = (int)strlen(request_info.query_string);
    if (server_config.debug)
        log_format("mod_cxconnector.c New QS: %s", parameters_for_log().c_str());
    int count = length == 0 ? 1 : (length + record->max_request - 1) / record->max_request;
    format_bounded(cnt, cnt_size, "%d", count);
    return count;
}

int run_database_request(PlatformRecord *record)
{
    bool variable = record->var_mode != 0;
    char cnt[16];
    int count = count_chunks(record, cnt, sizeof cnt);
    if (variable && !prepare_variable_input(record, count, cnt))
        return 0;
    int use_chunk = !variable;
    int with_command_line = !(variable && (record->var_mode & 4));
    static char command[10240];
    char error_text[1024];
    for (int n = 1; n <= count; n++) {
        char seq[16];
        format_bounded(seq, sizeof seq, "%d", n);
        error_text[0] = '\0';
        build_executable_command(record, command, sizeof command, seq, cnt, use_chunk, with_command_line);
        if (server_config.debug)
            log_executable_command(record, seq, cnt, use_chunk, with_command_line);
        int final = n == count || variable;
        if (!run_with_retries(record, command, variable ? request_info.query_string : nullptr, final, error_text,
                              sizeof error_text))
            return report_failure(error_text);
        if (variable)
            return 1;
    }
    return 1;
}

// Platforms whose name begins with "OI" are served by an OpenInsight
// engine over a socket, not by a program started through the shell.
static bool is_openinsight(const PlatformRecord *record)
{
    return prefix_equal(record->platform_name, "OI", 2);
}

static int exec_with_retries(int socket, const PlatformRecord *record, const char *command, const char *shown,
                             char *error_text, int error_size)
{
    for (int failures = 0; failures < record->fails;) {
        if (server_config.debug)
            log_message("Calling oe_exec\n");
        // An empty command (no template) never reaches the engine.
        int result = command[0] != '\0' ? oe_exec(socket, command, record, shown) : -1;
        if (server_config.debug)
            log_message("oe_exec is complete");
        if (result == 0)
            return 1;
        copy_bounded(error_text, "mod_cxconnector.c: oe_exec failed!", error_size);
        failures++;
    }
    return 0;
}

// Connects and logs in once, sends each chunk's command, and sends the
// disconnect once after the last chunk (or the first that failed), so no
// command ever follows it on the connection.
static int run_openinsight_request(const PlatformRecord *record)
{
    char cnt[16];
    int count = count_chunks(record, cnt, sizeof cnt);
    if (server_config.debug)
        log_format("mod_cxconnector.c Creating new socket request to %s:%i", record->host_name, record->port);
    int socket = oi_connect(record->host_name, record->port, record->timeout_seconds);
    if (socket < 0) {
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "mod_cxconnector.c OI Socket connection failed to %s", record->host_name);
        log_message(response_info.error_message);
        return 0;
    }
    if (oi_login(socket, record) != 0) {
        close(socket);
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "mod_cxconnector.c OI Server login failed to log in as '%s'.", record->username);
        log_message(response_info.error_message);
        return 0;
    }
    static char command[10240], shown[10240];
    char error_text[1024] = "";
    bool done = true;
    for (int n = 1; n <= count && done; n++) {
        char seq[16];
        format_bounded(seq, sizeof seq, "%d", n);
        error_text[0] = '\0';
        build_plain_executable_command(record, command, sizeof command, seq, cnt, 1, 1);
        if (server_config.debug)
            executable_command_for_log(record, shown, sizeof shown, seq, cnt, 1, 1, 1);
        done = exec_with_retries(socket, record, command, server_config.debug ? shown : nullptr, error_text,
                                 sizeof error_text);
    }
    oi_logout(socket, record);
    return done ? 1 : report_failure(error_text);
}

int connector_execute()
{
    if (server_config.debug)
        log_message("mod_cxconnector.c Starting request");
    static PlatformRecord record;
    reset_platform_record(&record);
    if (!read_handler_platform(&record, request_info.handler)) {
        copy_bounded(response_info.error_message,
                     "mod_cxconnector.c \"dbType\" element is missing in module configuration.",
                     sizeof response_info.error_message);
        log_message(response_info.error_message);
        return 0;
    }
    if (!check_required_parameters(&record, response_info.error_message, sizeof response_info.error_message)) {
        if (!is_blank(response_info.error_message))
            log_message(response_info.error_message);
        return 0;
    }
    int done = is_openinsight(&record) ? run_openinsight_request(&record) : run_database_request(&record);
    if (done) {
        if (server_config.debug)
            log_message("mod_cxconnector.c - module execution complete.");
        return 1;
    }
    if (response_info.status == 200)
        response_info.status = 500;
    write_status_line();
    write_response_headers(0);
    return 0;
}

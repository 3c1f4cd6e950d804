// The database command line of a request and the command that runs it
// (a shell command, or the plain text an OpenInsight engine runs), with
// the forms of both that the debug log shows.
#include "modules/connector/connector.h"

#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cstdlib>
#include <cstring>

// The resource alone for the default handler, else handler/resource.
static void program_name(char *out, int size)
{
    const RequestInfo &r = request_info;
    if (equal_nocase(r.handler, server_config.default_handler))
        copy_bounded(out, r.resource, size);
    else
        format_bounded(out, size, "%s/%s", r.handler, r.resource);
}

// The request's values go into the line as they are, never as template
// text, so a program name or parameter that looks like a tag stays
// itself.
static void compose_command_line(const PlatformRecord *record, const char *parameters, char *out, int size,
                                 const char *seq, const char *cnt, int use_chunk)
{
    char program[96];
    program_name(program, sizeof program);
    const char *chunk = "";
    int chunk_length = 0;
    if (parameters != nullptr && use_chunk) {
        int length = (int)strlen(parameters);
        long offset = (long)record->max_request * (atoi(seq) - 1);
        offset = offset < 0 ? 0 : offset > length ? length : offset;
        chunk = parameters + offset;
        chunk_length = length - offset < record->max_request ? (int)(length - offset) : record->max_request;
    } else if (parameters != nullptr) {
        chunk = "%%";
        chunk_length = 2;
    }
    format_bounded(out, size, "WDB.INIT %s %s-%s-%s %.*s", program, connector_unique_id(), seq, cnt, chunk_length,
                   chunk);
}

void build_database_command_line(const PlatformRecord *record, char *out, int size, const char *seq,
                                 const char *cnt, int use_chunk)
{
    if (server_config.debug)
        log_format("Creating command line for %s", record->platform_name);
    compose_command_line(record, request_info.query_string, out, size, seq, cnt, use_chunk);
}

// A shell command has every value quoted for the shell; an OpenInsight
// engine gets the values as they are.
static int fill_command(char *out, int size, const PlatformRecord *record, const char *line, int plain)
{
    return plain ? build_platform_text(out, size, record, line) : build_platform_command(out, size, record, line);
}

static void build_command(const PlatformRecord *record, char *out, int size, const char *seq, const char *cnt,
                          int use_chunk, int with_command_line, int plain)
{
    copy_bounded(out, "", size);
    char line[10240]; // only its start is cleared: this runs once per chunk
    line[0] = '\0';
    if (with_command_line)
        build_database_command_line(record, line, sizeof line, seq, cnt, use_chunk);
    if (!fill_command(out, size, record, line, plain)) {
        copy_bounded(out, "", size);
        format_bounded(response_info.error_message, sizeof response_info.error_message, "Cannot handle requests for %s",
                       record->platform_name);
        log_message(response_info.error_message);
        return;
    }
    enter_platform_directory(record);
    set_platform_environment(record);
}

void build_executable_command(const PlatformRecord *record, char *out, int size, const char *seq, const char *cnt,
                              int use_chunk, int with_command_line)
{
    build_command(record, out, size, seq, cnt, use_chunk, with_command_line, 0);
}

void build_plain_executable_command(const PlatformRecord *record, char *out, int size, const char *seq,
                                    const char *cnt, int use_chunk, int with_command_line)
{
    build_command(record, out, size, seq, cnt, use_chunk, with_command_line, 1);
}

std::string parameters_for_log()
{
    std::string text = request_info.query_string ? request_info.query_string : "";
    static const char pair[] = "HTTP_COOKIE=";
    for (size_t at = text.find(pair); at != std::string::npos; at = text.find(pair, at + 1)) {
        if (at > 0 && text[at - 1] != '&')
            continue;
        for (size_t n = at + sizeof pair - 1; n < text.size() && text[n] != '&'; n++)
            text[n] = '*';
    }
    return text;
}

void executable_command_for_log(const PlatformRecord *record, char *out, int size, const char *seq,
                                const char *cnt, int use_chunk, int with_command_line, int plain)
{
    static PlatformRecord shown;
    shown = *record;
    if (!is_blank(shown.password))
        copy_bounded(shown.password, "********", sizeof shown.password);
    std::string parameters = parameters_for_log();
    char line[10240];
    line[0] = '\0';
    if (with_command_line)
        compose_command_line(&shown, parameters.c_str(), line, sizeof line, seq, cnt, use_chunk);
    if (!fill_command(out, size, &shown, line, plain))
        copy_bounded(out, "", size);
}

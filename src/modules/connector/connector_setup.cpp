// The connector's init routine: the parameter string handed to the
// database program. The URL's query string, the request's properties and
// chosen headers, and the body become one "&"-joined text, each value
// percent-encoded by the filter of its class and of the handler's mode.
#include "modules/connector/connector.h"

#include "config/config_lists.h"
#include "http/client_input.h"
#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

// Filled once per process by make_unique_id; connector_unique_id returns this buffer, which is ""
// until connector_init has run.
static char unique_id[64] = "";

const char *connector_unique_id()
{
    return unique_id;
}

// In command-line mode the parameters stand on a shell command line, so
// every shell-special character is encoded; in variable mode they travel
// on standard input and only the pair structure needs protecting. Each
// class leaves out the first characters of its mode's set.
static const char *encoding_filter(int value_class, int variable_mode)
{
    static const char command_line_set[] = "%&=+!\"'#$\\`;<>@|()~{} ";
    static const char variable_set[] = "%&=+";
    const char *set = variable_mode ? variable_set : command_line_set;
    // Class 1 drops "%" from the set, class 2 drops "%&=+", and class 0 keeps it all. In variable
    // mode, class 2 gets the empty tail of "%&=+", so nothing from the set is encoded.
    if (value_class == 1)
        return set + 1;
    if (value_class == 2)
        return set + 4;
    return set;
}

// Returns 1 once the pair is written, and 0 when the buffer cannot grow. In that case the message
// goes into response_info.error_message.
int append_query_param(const char *name, const char *value, int value_class, int variable_mode)
{
    RequestInfo &r = request_info;
    if (server_config.debug)
        log_format("Appending '%s' to the query string", name);
    const char *filter = encoding_filter(value_class, variable_mode);
    // A null value becomes empty, so a named pair still gets "name=".
    if (value == nullptr)
        value = "";
    int encoded_size = 0;
    // This call passes no output buffer and serves only to fill encoded_size, which the growth
    // computation below adds in.
    url_encode(filter, value, nullptr, 0, &encoded_size);
    int length = r.query_string ? (int)strlen(r.query_string) : 0;
    int name_length = name ? (int)strlen(name) : 0;
    // The existing text, "&" only after existing text, "name=" only for a name, the encoded value,
    // and the NUL. Example: length 10, name "A", encoded 3 gives 10+1+2+3+1 = 17.
    int needed = length + (length > 0) + (name_length > 0 ? name_length + 1 : 0) + encoded_size + 1;
    if (r.query_string == nullptr || needed > r.query_capacity) {
        // 1024 spare bytes let later small appends fit without another realloc. On failure realloc
        // leaves the old buffer in place, still owned by r.query_string.
        char *grown = (char *)realloc(r.query_string, needed + 1024);
        if (grown == nullptr) {
            format_bounded(response_info.error_message, sizeof response_info.error_message,
                           "mod_cxconnector.c Cannot allocate anymore memory for query string. Requested: %i bytes",
                           needed + 1024);
            log_message(response_info.error_message);
            return 0;
        }
        // When query_string was null, length is 0, so this terminates the fresh buffer before
        // anything is appended to it.
        grown[length] = '\0';
        r.query_string = grown;
        r.query_capacity = needed + 1024;
    }
    char *end = r.query_string + length;
    if (length > 0)
        *end++ = '&';
    if (name_length > 0) {
        memcpy(end, name, name_length);
        end += name_length;
        *end++ = '=';
    }
    // The encoder is bounded by the capacity that remains after "&" and "name=".
    url_encode(filter, value, end, r.query_capacity - (int)(end - r.query_string), nullptr);
    return 1;
}

static const char *header_value(const HeaderText &header)
{
    // An absent header reads as "", so the tables below see it as empty and skip it.
    return header.present ? header.value : "";
}

// A Remote-User header is believed only where the handler says that an
// authenticating proxy sets it; anyone can send one. Behind Basic
// authentication the user is the handler's own, the only one let through.
static void remote_user(char *out, int capacity)
{
    const char *handler = request_info.handler;
    char setting[64] = "";
    get_module_setting(handler, "trustRemoteUser", setting, sizeof setting);
    if (prefix_equal(setting, "true", 4)) {
        copy_bounded(out, header_value(request_info.remote_user), capacity);
        return;
    }
    char type[64] = "";
    get_module_setting(handler, "AuthType", type, sizeof type);
    if (prefix_equal(type, "Basic", 5))
        get_module_setting(handler, "AuthUsername", out, 64 < capacity ? 64 : capacity);
}

static int append_when_set(const char *name, const char *value, int value_class, int variable_mode)
{
    // A blank value counts as success with nothing appended, so the result is 0 only when an
    // append fails.
    return is_blank(value) || append_query_param(name, value, value_class, variable_mode);
}

static int append_request_properties(int variable_mode)
{
    RequestInfo &r = request_info;
    char user[64] = "";
    remote_user(user, sizeof user);
    struct {
        const char *name;
        const char *value;
    } const properties[] = {
        {"REMOTE_ADDR", r.peer_address},
        {"REMOTE_HOST", r.peer_host},
        {"REMOTE_USER", user},
        {"REQUEST_METHOD", r.method},
        {"PROTOCOL_VERSION", r.protocol},
        {"HTTP_REFERER", header_value(r.referer)},
        {"HTTP_USER_AGENT", header_value(r.user_agent)},
        {"HTTP_HOST", header_value(r.host)},
        {"HTTP_ACCEPT", header_value(r.accept)},
        {"HTTP_COOKIE", header_value(r.cookie)},
        {"HTTP_CONNECTION", header_value(r.connection)},
    };
    // The first failed append ends the whole step with 0.
    for (const auto &property : properties)
        if (!append_when_set(property.name, property.value, 1, variable_mode))
            return 0;
    return append_when_set("RUZEZAZOD_HANDLER", r.handler, 0, variable_mode) &&
           append_when_set("PATH_INFO", r.path, 1, variable_mode) &&
           append_when_set("CONTENT_TYPE", header_value(r.content_type), 1, variable_mode);
}

static int append_server_values(int variable_mode)
{
    char port[16], program[1024];
    format_bounded(port, sizeof port, "%d", service_port());
    install_file_path(program, sizeof program, "bin/cxvoduzo");
    if (!append_query_param("SERVER_PORT", port, 0, variable_mode) ||
        !append_query_param("INSTALL_PATH", program, 0, variable_mode))
        return 0;
    const std::vector<ExtraHeader> &extra = request_info.extra_headers;
    for (size_t n = 0; n + 1 < extra.size(); n++) {
        // The header name is appended after "HTTP_" within 1024 bytes, then mapped, so
        // "Accept-Language" becomes "HTTP_ACCEPT_LANGUAGE".
        char name[1024] = "HTTP_";
        append_bounded(name, extra[n].name, sizeof name);
        replace_char(name, '-', '_');
        to_upper(name);
        if (!append_query_param(name, extra[n].value, 0, variable_mode))
            return 0;
    }
    return 1;
}

// The milliseconds keep three digits: unpadded, 12 ms of process 345 and
// 123 ms of process 45 in the same second would give one identifier, and
// the database program would join the chunks of the two requests.
void format_unique_id(char *out, int size, int seconds, int milliseconds, int pid)
{
    format_bounded(out, size, "%i%03i%i", seconds, milliseconds, pid);
}

static void make_unique_id()
{
    // Once set, the identifier is kept, so every request this process handles sees the same one.
    if (unique_id[0] != '\0')
        return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Milliseconds are truncated from nanoseconds. Example: 1000 s, 5 ms and process 42 give
    // "100000542".
    format_unique_id(unique_id, sizeof unique_id, (int)now.tv_sec, (int)(now.tv_nsec / 1000000), (int)getpid());
}

static int handler_number(const char *key, int fallback)
{
    char value[64] = "";
    // A missing key yields the fallback, and a non-numeric value yields 0 through atoi.
    return get_module_setting(request_info.handler, key, value, sizeof value) ? atoi(value) : fallback;
}

int connector_init()
{
    RequestInfo &r = request_info;
    if (server_config.debug)
        log_message("mod_cxconnector.c - Running Initialization code.");
    // Any non-zero dbVarMode selects variable mode.
    int variable_mode = handler_number("dbVarMode", 0) != 0;
    if (!is_blank(r.query_string)) {
        // append_query_param writes into r.query_string itself, so the text is copied first and
        // the buffer emptied. The copy then becomes its first pair without source and destination
        // overlapping.
        char *query = strdup(r.query_string);
        if (query == nullptr) {
            log_message("mod_cxconnector.c - out of memory allocating tmp_qstring!");
            return 0;
        }
        r.query_string[0] = '\0';
        int appended = append_query_param("", query, 2, variable_mode);
        free(query);
        if (!appended)
            return 0;
    }
    if (!append_query_param("RUZEZAZOD_MODULE", "mod_cxconnector", 0, variable_mode) ||
        !append_request_properties(variable_mode) || !append_server_values(variable_mode))
        return 0;
    make_unique_id();
    // With no body or no content type, init succeeds once the pairs and the identifier are in
    // place.
    if (r.content_length < 1 || !r.content_type.present)
        return 1;
    int limit = handler_number("maxContentLength", 131072);
    // Checked before allocation; the 413 status is set here for the response.
    if (r.content_length > limit) {
        response_info.status = 413;
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "Request content length %i exceeds maximum length %i (maxContentLength).", r.content_length,
                       limit);
        log_message(response_info.error_message);
        return 0;
    }
    return gather_request_body(variable_mode);
}

// Reads exactly the announced length, or what arrives before the client
// stops sending.
static long read_body(char *body, long length)
{
    long got = 0;
    while (got < length) {
        long n = read_input(body + got, (size_t)(length - got));
        if (n <= 0)
            break;
        got += n;
    }
    // The buffer holds length+1 bytes, so there is room for this NUL even when every byte arrived.
    body[got] = '\0';
    return got;
}

static int add_body(const char *body, int variable_mode)
{
    const char *type = request_info.content_type.value;
    // A form body is appended as class 2 so that its own pairs survive, and a failed append
    // returns 0.
    if (prefix_equal(type, "application/x-www-form-urlencoded", 33) &&
        !append_query_param("", body, 2, variable_mode))
        return 0;
    char word[8] = "";
    // Only a body whose type is classed text is also sent whole, under __body__ with the strictest
    // filter.
    if (classify_content_type(type, word, sizeof word) && equal_nocase(word, "text"))
        return append_query_param("__body__", body, 0, variable_mode);
    // Reached by every body not classed text, form bodies included; the request still goes on.
    log_format("mod_cxconnector.c: request body not sent in qstring because %s not text (see content-types config "
               "setting)!",
               type);
    return 1;
}

int gather_request_body(int variable_mode)
{
    RequestInfo &r = request_info;
    if (r.content_length < 1 || !r.content_type.present)
        return 0;
    long length = r.content_length;
    // One extra byte for the NUL that read_body writes.
    char *body = (char *)malloc((size_t)length + 1);
    if (body == nullptr) {
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "mod_cxconnector.c: out of memory allocating %li bytes for body data.", length + 1);
        log_message(response_info.error_message);
        return 0;
    }
    if (server_config.debug)
        log_format("mod_cxconnector.c: ready to gather %li bytes of body data.", length);
    long got = read_body(body, length);
    // The short read is recorded, but the partial body is still added below.
    if (got < length) {
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "mod_cxconnector.c: failed to read all body data! Requested %li but received %li from client.",
                       length, got);
        log_message(response_info.error_message);
    } else if (server_config.debug) {
        log_format("mod_cxconnector.c: succesfully gathered %li bytes from client.", got);
    }
    int added = add_body(body, variable_mode);
    free(body);
    // The body is freed on both paths. Success needs both the appends and every announced byte.
    return added && got == length;
}

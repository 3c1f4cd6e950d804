// The HTTP request reader: the request line with the handler and resource
// it names, and the header block into the fixed set of request fields plus
// the extra headers that the handler asks for.
#include "http/request.h"

#include "http/client_input.h"
#include "config/config_lists.h"
#include "base/log.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

RequestInfo request_info;

void reset_request_info()
{
    request_info = RequestInfo{};
}

static bool accepted_method(const char *method)
{
    static const char *const methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"};
    for (const char *accepted : methods)
        if (strcmp(method, accepted) == 0)
            return true;
    return false;
}

static void derive_handler_and_resource()
{
    RequestInfo &r = request_info;
    int slashes = count_char(r.path, '/');
    if (slashes == 0) {
        copy_bounded(r.resource, r.path, sizeof r.resource);
    } else {
        get_field(r.path, '/', 2, r.handler, sizeof r.handler);
        if (slashes >= 2)
            get_field(r.path, '/', 3, r.resource, sizeof r.resource);
    }
    if (is_blank(r.handler))
        copy_bounded(r.handler, server_config.default_handler, sizeof r.handler);
    if (is_blank(r.resource))
        get_module_setting(r.handler, "DefaultResource", r.resource, sizeof r.resource);
    if (is_blank(r.resource))
        copy_bounded(r.resource, server_config.default_resource, sizeof r.resource);
}

// Reads one line into `line`; -1 when it does not fit (the line feed is
// not among the capacity - 1 bytes read). A line that does not fit is
// refused whole: its rest must never be read as a line of its own.
static int read_whole_line(char *line, int capacity)
{
    int count = read_input_line(line, capacity - 1);
    if (count == capacity - 1 && line[count - 1] != '\n')
        return -1;
    return count;
}

static int refuse_request(int status, const char *message)
{
    response_info.status = status;
    copy_bounded(response_info.error_message, message, sizeof response_info.error_message);
    log_message(message);
    return 0;
}

// "HTTP/" followed by one digit, a dot and one digit.
static bool http_version_syntax(const char *protocol)
{
    return strncmp(protocol, "HTTP/", 5) == 0 && isdigit((unsigned char)protocol[5]) && protocol[6] == '.' &&
           isdigit((unsigned char)protocol[7]) && protocol[8] == '\0';
}

bool supported_protocol(const char *protocol)
{
    return strcmp(protocol, "HTTP/1.0") == 0 || strcmp(protocol, "HTTP/1.1") == 0;
}

// The protocol is answered in the status line, so only the two versions
// this server speaks pass; a line without one (the oldest form) reads no
// headers and is answered in HTTP/1.1.
static int check_protocol(const char *protocol)
{
    if (is_blank(protocol) || supported_protocol(protocol))
        return 1;
    if (http_version_syntax(protocol))
        return refuse_request(505, "Unsupported HTTP version in the request line");
    return refuse_request(400, "Malformed protocol in the request line");
}

int read_request_line()
{
    RequestInfo &r = request_info;
    ResponseInfo &out = response_info;
    r.request_started = true;
    char line[max_request_line_bytes + 1];
    int count = read_whole_line(line, sizeof line);
    if (count < 0) {
        get_field(line, ' ', 1, r.method, sizeof r.method);
        char message[128];
        format_bounded(message, sizeof message, "Request line longer than %d bytes refused", max_request_line_bytes);
        return refuse_request(414, message);
    }
    if (count == 0) {
        out.status = 500;
        if (server_config.debug) {
            copy_bounded(out.error_message, "Error reading the request line from remote peer\n",
                         sizeof out.error_message);
            log_message(out.error_message);
        }
        return 0;
    }
    strip_newline(line);
    get_field(line, ' ', 1, r.method, sizeof r.method);
    get_field(line, ' ', 2, r.request_uri, sizeof r.request_uri);
    get_field(line, ' ', 3, r.protocol, sizeof r.protocol);
    if (!accepted_method(r.method)) {
        out.status = 500;
        if (is_blank(r.method))
            return 0;
        format_bounded(out.error_message, sizeof out.error_message, "Unsupported Request Method: %s", r.method);
        log_message(out.error_message);
        return 0;
    }
    get_field(r.request_uri, '?', 1, r.path, sizeof r.path);
    r.query_capacity = 2048;
    r.query_string = (char *)calloc(r.query_capacity, 1);
    get_field(r.request_uri, '?', 2, r.query_string, r.query_capacity);
    if (is_blank(r.path)) {
        out.status = 500;
        copy_bounded(out.error_message, "Invalid request URI (Null PATH_INFO)", sizeof out.error_message);
        log_message(out.error_message);
        return 0;
    }
    if (!check_protocol(r.protocol))
        return 0;
    derive_handler_and_resource();
    return 1;
}

// A repeated header keeps one record, its values joined with ", " in the
// order received; a joined value that does not fit its record is refused
// rather than cut.
static int add_extra_header(const char *name, const char *value)
{
    std::vector<ExtraHeader> &records = request_info.extra_headers;
    for (size_t i = 0; i + 1 < records.size(); i++) {
        ExtraHeader &record = records[i];
        if (!equal_nocase(record.name, name))
            continue;
        if (strlen(record.value) + 2 + strlen(value) > sizeof record.value - 1)
            return 0;
        append_bounded(record.value, ", ", sizeof record.value);
        append_bounded(record.value, value, sizeof record.value);
        return 1;
    }
    if (records.empty())
        records.emplace_back();
    records.emplace_back();
    ExtraHeader &record = records[records.size() - 2];
    copy_bounded(record.name, name, sizeof record.name);
    copy_bounded(record.value, value, sizeof record.value);
    return 1;
}

// The handler's "extraHeaders" list (spaces removed) names headers,
// beyond the fixed set, that are kept for the database program. Returns
// 1 when the header was captured, 0 when it is not listed, -1 when its
// joined value does not fit.
static int capture_extra_header(const char *list, const char *name, const char *value)
{
    if (is_blank(list))
        return 0;
    int name_length = (int)strlen(name);
    for (const char *item = list;; ) {
        int length = (int)strcspn(item, ",");
        if (length == name_length && prefix_equal(item, name, length))
            return add_extra_header(name, value) ? 1 : -1;
        if (item[length] == '\0')
            return 0;
        item += length + 1;
    }
}

// The leading decimal number, as atoi reads it, held within an int: a
// length beyond its range must not wrap around to a small or negative one.
static int content_length_value(const char *text)
{
    long long value = strtoll(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value;
}

// Returns 0 when the header must refuse the request.
static int store_header(const char *name, const char *value, const char *extra_list)
{
    RequestInfo &r = request_info;
    if (equal_nocase(name, "Content-Length")) {
        r.content_length = content_length_value(value);
        return 1;
    }
    if (equal_nocase(name, "Authorization")) {
        copy_bounded(r.authorization, value, sizeof r.authorization);
        return 1;
    }
    if (equal_nocase(name, "Origin")) {
        // Kept for the dashboard, and still open to a handler's extraHeaders.
        r.origin.present = true;
        copy_bounded(r.origin.value, value, sizeof r.origin.value);
        return capture_extra_header(extra_list, name, value) >= 0;
    }
    struct Known {
        const char *name;
        HeaderText *field;
    };
    const Known known[] = {
        {"Accept", &r.accept},       {"User-Agent", &r.user_agent},     {"Cookie", &r.cookie},
        {"Connection", &r.connection}, {"Content-Type", &r.content_type}, {"Remote-User", &r.remote_user},
        {"Referer", &r.referer},     {"Host", &r.host},
    };
    for (const Known &header : known) {
        if (equal_nocase(name, header.name)) {
            header.field->present = true;
            copy_bounded(header.field->value, value, sizeof header.field->value);
            return 1;
        }
    }
    int captured = capture_extra_header(extra_list, name, value);
    if (captured != 0)
        return captured > 0;
    if (server_config.debug) {
        log_message("Unsupported Request Header:");
        log_message(name);
    }
    return 1;
}

static int refuse_header_block(const char *what, int limit)
{
    char message[160];
    format_bounded(message, sizeof message, "Request header block refused: %s (limit %d)", what, limit);
    return refuse_request(431, message);
}

int read_request_headers()
{
    // The handler's list is the same for every line of the block.
    char extra_list[1024] = "";
    if (get_module_setting(request_info.handler, "extraHeaders", extra_list, sizeof extra_list))
        remove_char(extra_list, ' ');
    const int max_lines = server_config.max_header_lines;
    const int max_bytes = server_config.max_header_bytes;
    int lines = 0;
    long bytes = 0;
    char line[max_header_line_bytes + 1];
    for (;;) {
        int count = read_whole_line(line, sizeof line);
        if (count == 0)
            break;
        if (count < 0)
            return refuse_header_block("a header line is too long", max_header_line_bytes);
        if (strcmp(line, "\n") == 0 || strcmp(line, "\r\n") == 0)
            break;
        if (++lines > max_lines)
            return refuse_header_block("too many header lines", max_lines);
        bytes += count;
        if (bytes > max_bytes)
            return refuse_header_block("too many header bytes", max_bytes);
        strip_newline(line);
        char name[1024], value[1024];
        name[0] = value[0] = '\0';
        const char *colon = strchr(line, ':');
        if (colon == nullptr) {
            copy_bounded(name, line, sizeof name);
        } else if (colon != line) {
            substring(line, 0, (int)(colon - line) - 1, name, sizeof name);
            copy_bounded(value, colon + 1, sizeof value);
        }
        trim(value);
        trim(name);
        if (!store_header(name, value, extra_list))
            return refuse_header_block("a repeated header's joined value is too long",
                                       (int)sizeof(ExtraHeader::value) - 1);
    }
    return 1;
}

void read_request_unchecked()
{
    request_info.request_started = true;
    char line[max_request_line_bytes + 1];
    int count = read_whole_line(line, sizeof line);
    get_field(line, ' ', 1, request_info.method, sizeof request_info.method);
    if (count > 0)
        read_request_headers();
}

// The HTTP request reader: the request line with the handler and resource
// it names, and the header block into the fixed set of request fields plus
// the extra headers that the handler asks for.
#include "request.h"

#include "client_input.h"
#include "configuration/config_lists.h"
#include "log.h"
#include "response.h"
#include "server_config.h"
#include "string_helpers.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// Reads one HTTP request into the process-wide request_info. read_request_line must come first: it
// derives the handler whose "extraHeaders" setting read_request_headers then looks up. Each
// failure in the request line sets response_info.status to 500 and returns 0, with a logged
// message except where noted. Each header line is split at its first colon and filed either into a
// fixed field, into the extra header list, or dropped.
RequestInfo request_info;

void reset_request_info()
{
    request_info = RequestInfo{};
}

// The comparison is case-sensitive, so "get" is refused like any unknown method.
static bool accepted_method(const char *method)
{
    static const char *const methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"};
    for (const char *accepted : methods)
        if (strcmp(method, accepted) == 0)
            return true;
    return false;
}

// get_field counts fields from 1, and a leading slash makes field 1 empty. "/ORDERS/x" has two
// slashes: handler "ORDERS", resource "x". "/ORDERS" sets only the handler, so the resource comes
// from its DefaultResource setting, then the server default. "foo" has none: it is the resource,
// under the default handler.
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

int read_request_line()
{
    RequestInfo &r = request_info;
    ResponseInfo &out = response_info;
    r.request_started = true;
    char line[2048];
    // One byte less than the buffer, as read_input_line writes a terminating null after max_bytes.
    // Zero means end of input, which includes a client that stayed silent past the timeout.
    if (read_input_line(line, sizeof line - 1) == 0) {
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
        // A blank method, e.g. from an empty line, fails without a log line.
        if (is_blank(r.method))
            return 0;
        format_bounded(out.error_message, sizeof out.error_message, "Unsupported Request Method: %s", r.method);
        log_message(out.error_message);
        return 0;
    }
    get_field(r.request_uri, '?', 1, r.path, sizeof r.path);
    // The query is cut to this capacity, while the path takes the part before any '?'.
    r.query_capacity = 2048;
    r.query_string = (char *)calloc(r.query_capacity, 1);
    get_field(r.request_uri, '?', 2, r.query_string, r.query_capacity);
    if (is_blank(r.path)) {
        out.status = 500;
        copy_bounded(out.error_message, "Invalid request URI (Null PATH_INFO)", sizeof out.error_message);
        log_message(out.error_message);
        return 0;
    }
    derive_handler_and_resource();
    return 1;
}

// The handler's "extraHeaders" list (spaces removed) names headers,
// beyond the fixed set, that are kept for the database program.
static bool capture_extra_header(const char *list, const char *name, const char *value)
{
    if (is_blank(list))
        return false;
    int name_length = (int)strlen(name);
    // The list is comma-separated, and a name matches only at its full length, so "Host" does not
    // match "X-Host-Id".
    for (const char *item = list;; ) {
        int length = (int)strcspn(item, ",");
        if (length == name_length && prefix_equal(item, name, length)) {
            std::vector<ExtraHeader> &list_records = request_info.extra_headers;
            // The first match adds two records and fills the first; each later match adds one and
            // fills the one before the last, so the vector always ends in one blank record.
            if (list_records.empty())
                list_records.emplace_back();
            list_records.emplace_back();
            ExtraHeader &record = list_records[list_records.size() - 2];
            copy_bounded(record.name, name, sizeof record.name);
            copy_bounded(record.value, value, sizeof record.value);
            return true;
        }
        if (item[length] == '\0')
            return false;
        item += length + 1;
    }
}

// The leading decimal number, as atoi reads it, held within an int: a
// length beyond its range must not wrap around to a small or negative one.
static int content_length_value(const char *text)
{
    // Reads as atoi does: "abc" gives 0, "-5" stays -5, and "99999999999" is held at INT_MAX.
    long long value = strtoll(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value;
}

static void store_header(const char *name, const char *value, const char *extra_list)
{
    RequestInfo &r = request_info;
    if (equal_nocase(name, "Content-Length")) {
        r.content_length = content_length_value(value);
        return;
    }
    if (equal_nocase(name, "Authorization")) {
        copy_bounded(r.authorization, value, sizeof r.authorization);
        return;
    }
    // Unlike the fixed fields below, Origin is also offered to the extra header list.
    if (equal_nocase(name, "Origin")) {
        // Kept for the dashboard, and still open to a handler's extraHeaders.
        r.origin.present = true;
        copy_bounded(r.origin.value, value, sizeof r.origin.value);
        capture_extra_header(extra_list, name, value);
        return;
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
            // present tells a header sent with an empty value apart from one never sent.
            header.field->present = true;
            copy_bounded(header.field->value, value, sizeof header.field->value);
            return;
        }
    }
    if (capture_extra_header(extra_list, name, value))
        return;
    if (server_config.debug) {
        log_message("Unsupported Request Header:");
        log_message(name);
    }
}

int read_request_headers()
{
    // The handler's list is the same for every line of the block.
    char extra_list[1024] = "";
    // Looked up once for the whole block, with the list's spaces removed so that it splits on
    // commas alone.
    if (get_module_setting(request_info.handler, "extraHeaders", extra_list, sizeof extra_list))
        remove_char(extra_list, ' ');
    char line[1024];
    // The block ends at an empty line, with or without a carriage return, or at end of input;
    // either way the function returns 1.
    while (read_input_line(line, sizeof line - 1) > 0) {
        if (strcmp(line, "\n") == 0 || strcmp(line, "\r\n") == 0)
            break;
        strip_newline(line);
        char name[1024], value[1024];
        name[0] = value[0] = '\0';
        const char *colon = strchr(line, ':');
        // A line without a colon becomes a name with an empty value; one that starts with a colon
        // leaves both empty.
        if (colon == nullptr) {
            copy_bounded(name, line, sizeof name);
        } else if (colon != line) {
            // The end index is the byte before the colon: for "Host: x" the colon is at 4, giving
            // "Host".
            substring(line, 0, (int)(colon - line) - 1, name, sizeof name);
            copy_bounded(value, colon + 1, sizeof value);
        }
        trim(value);
        trim(name);
        store_header(name, value, extra_list);
    }
    return 1;
}

// SPDX-License-Identifier: Apache-2.0
// The HTTP request reader: the request line, and the header block into
// the fixed set of request fields plus the extra headers that the handler
// asks for. Each text is cut to its limit where it is read. A line is
// taken up to its first NUL byte, as the client's text always was.
#include "http/request.h"

#include "base/ip_address.h"
#include "base/log.h"
#include "base/text.h"
#include "http/client_stream.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

enum class LineRead { complete, too_long, end_of_input };

// Reads one line of at most `max_bytes` (line end included). A line that
// does not fit is refused whole: its rest must never be read as a line of
// its own.
LineRead read_whole_line(ClientStream &client, std::string &line, size_t max_bytes)
{
    size_t count = client.read_line(line, max_bytes);
    if (count == 0)
        return LineRead::end_of_input;
    if (count == max_bytes && line.back() != '\n')
        return LineRead::too_long;
    return LineRead::complete;
}

// The method decides whether the answer has a body.
void set_method(ClientStream &client, Request &request, std::string_view line)
{
    request.method = cut(field_view(line, ' ', 1), max_method_bytes);
    client.set_head_only(request.is_head());
}

Outcome refuse_request(int status, std::string message)
{
    Outcome refused = Outcome::fail(status, std::move(message));
    log_message(refused.log_text());
    return refused;
}

bool accepted_method(std::string_view method)
{
    static const std::string_view methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"};
    for (std::string_view accepted : methods)
        if (method == accepted)
            return true;
    return false;
}

// "HTTP/" followed by one digit, a dot and one digit.
bool http_version_syntax(std::string_view protocol)
{
    return protocol.size() == 8 && protocol.substr(0, 5) == "HTTP/" && isdigit((unsigned char)protocol[5]) &&
           protocol[6] == '.' && isdigit((unsigned char)protocol[7]);
}

// The protocol is answered in the status line, so only the two versions
// this server speaks pass; a line without one (the oldest form) reads no
// headers and is answered in HTTP/1.1.
Outcome check_protocol(std::string_view protocol)
{
    if (protocol.empty() || supported_protocol(protocol))
        return Outcome::done();
    if (http_version_syntax(protocol))
        return refuse_request(505, "Unsupported HTTP version in the request line");
    return refuse_request(400, "Malformed protocol in the request line");
}

// The line read whole, without its line end: the method, the target and
// the protocol, and the target's path and query string.
Outcome split_request_line(Request &request, std::string_view line)
{
    request.uri = cut(field_view(line, ' ', 2), max_uri_bytes);
    request.protocol = cut(field_view(line, ' ', 3), max_protocol_bytes);
    if (!accepted_method(request.method)) {
        if (request.method.empty())
            return Outcome::fail(500, "");
        return refuse_request(500, "Unsupported Request Method: " + request.method);
    }
    request.path = cut(field_view(request.uri, '?', 1), max_uri_bytes);
    request.query_string = cut(field_view(request.uri, '?', 2), max_uri_bytes);
    if (request.path.empty())
        return refuse_request(400, "Invalid request URI (Null PATH_INFO)");
    return check_protocol(request.protocol);
}

} // namespace

bool supported_protocol(std::string_view protocol)
{
    return protocol == "HTTP/1.0" || protocol == "HTTP/1.1";
}

Outcome read_request_line(ClientStream &client, Request &request)
{
    request.started = true;
    std::string line;
    LineRead got = read_whole_line(client, line, max_request_line_bytes);
    std::string_view text = up_to_nul(line);
    if (got == LineRead::complete)
        text = without_line_end(text);
    request.line_whole = got == LineRead::complete;
    set_method(client, request, text);
    if (got == LineRead::too_long)
        return refuse_request(414, format_text("Request line longer than %zu bytes refused", max_request_line_bytes));
    if (got == LineRead::end_of_input) {
        request.nothing_sent = true;
        if (!log_debugging())
            return Outcome::fail(500, "");
        return refuse_request(500, "Error reading the request line from remote peer\n");
    }
    return split_request_line(request, text);
}

namespace {

enum class Capture { captured, not_listed, too_long };

// A repeated header keeps one record, its values joined with ", " in the
// order received; a joined value that does not fit its record is refused
// rather than cut.
Capture add_extra_header(Request &request, std::string_view name, std::string_view value)
{
    for (Header &record : request.extra_headers) {
        if (!equal_nocase(record.name, name))
            continue;
        if (record.value.size() + 2 + value.size() > max_header_value_bytes)
            return Capture::too_long;
        record.value.append(", ").append(value);
        return Capture::captured;
    }
    request.extra_headers.push_back({std::string(name), std::string(value)});
    return Capture::captured;
}

// The handler's list names headers, beyond the fixed set, that are kept
// for the database program.
Capture capture_extra_header(Request &request, std::string_view names, std::string_view name, std::string_view value)
{
    if (names.empty())
        return Capture::not_listed;
    for (;;) {
        size_t comma = names.find(',');
        if (equal_nocase(names.substr(0, comma), name))
            return add_extra_header(request, name, value);
        if (comma == std::string_view::npos)
            return Capture::not_listed;
        names.remove_prefix(comma + 1);
    }
}

// The framing headers as they came, checked once the block has ended:
// the body's end must be clear to this server and to every proxy before
// it, or one of them could read a second request out of a body.
struct Framing {
    std::optional<std::string> content_length;
    bool conflicting_lengths = false;
    std::optional<std::string> transfer_encoding; // its lines joined with ", "
};

bool all_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!isdigit((unsigned char)c))
            return false;
    return true;
}

// Held within an int: a length beyond its range must not wrap around to a
// small or negative one (the module refuses it as too large).
int content_length_value(const std::string &digits)
{
    errno = 0;
    unsigned long long value = strtoull(digits.c_str(), nullptr, 10);
    return errno == ERANGE || value > INT_MAX ? INT_MAX : (int)value;
}

void note_framing(Framing &framing, const std::string &name, const std::string &value)
{
    if (equal_nocase(name, "Content-Length")) {
        if (framing.content_length && *framing.content_length != value)
            framing.conflicting_lengths = true;
        framing.content_length = value;
    } else if (framing.transfer_encoding) {
        framing.transfer_encoding->append(", ").append(value);
    } else {
        framing.transfer_encoding = value;
    }
}

Outcome apply_framing(Request &request, const Framing &framing)
{
    if (framing.transfer_encoding) {
        if (framing.content_length)
            return refuse_request(400, "Request refused: Transfer-Encoding and Content-Length together");
        if (!equal_nocase(*framing.transfer_encoding, "chunked"))
            return refuse_request(501, "Transfer-Encoding not implemented: " + *framing.transfer_encoding);
        request.chunked = true;
        return Outcome::done();
    }
    if (!framing.content_length)
        return Outcome::done();
    if (framing.conflicting_lengths || !all_digits(*framing.content_length))
        return refuse_request(400, "Request refused: invalid Content-Length \"" + *framing.content_length + "\"");
    request.content_length = content_length_value(*framing.content_length);
    return Outcome::done();
}

std::optional<std::string> *known_header(Request &request, std::string_view name)
{
    struct Known {
        std::string_view name;
        std::optional<std::string> Request::*field;
    };
    static const Known known[] = {
        {"Accept", &Request::accept},
        {"User-Agent", &Request::user_agent},
        {"Cookie", &Request::cookie},
        {"Connection", &Request::connection},
        {"Content-Type", &Request::content_type},
        {"Remote-User", &Request::remote_user},
        {"Referer", &Request::referer},
        {"Host", &Request::host},
    };
    for (const Known &header : known)
        if (equal_nocase(name, header.name))
            return &(request.*header.field);
    return nullptr;
}

// False when the header must refuse the request.
bool store_header(Request &request, const std::string &name, const std::string &value, std::string_view extra_names,
                  Framing &framing)
{
    if (equal_nocase(name, "Content-Length") || equal_nocase(name, "Transfer-Encoding")) {
        note_framing(framing, name, value);
        return true;
    }
    if (equal_nocase(name, "Authorization")) {
        request.authorization = value;
        return true;
    }
    if (equal_nocase(name, "Origin")) {
        // Kept for the dashboard, and still open to a handler's extraHeaders.
        request.origin = value;
        return capture_extra_header(request, extra_names, name, value) != Capture::too_long;
    }
    if (equal_nocase(name, "X-Forwarded-For")) {
        // Each line continues the list, so the last line's last entry is the list's.
        request.forwarded_for = cut(last_list_entry(value), max_forwarded_entry_bytes);
        return capture_extra_header(request, extra_names, name, value) != Capture::too_long;
    }
    if (equal_nocase(name, "Connection") && request.connection) {
        // Its options are a list, and a repeated line continues it.
        *request.connection = cut(*request.connection + ", " + value, max_header_value_bytes);
        return true;
    }
    if (std::optional<std::string> *field = known_header(request, name)) {
        *field = value;
        return true;
    }
    Capture captured = capture_extra_header(request, extra_names, name, value);
    if (captured != Capture::not_listed)
        return captured == Capture::captured;
    log_debug("Unsupported Request Header:");
    log_debug(name);
    return true;
}

Outcome refuse_header_block(const char *what, long limit)
{
    return refuse_request(431, format_text("Request header block refused: %s (limit %ld)", what, limit));
}

// A line that continues the one before (obsolete folding) or has a blank
// before its colon is read differently by different servers and proxies,
// so it is refused rather than guessed at.
Outcome check_header_line(std::string_view line)
{
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t'))
        return refuse_request(400, "Request refused: a header line continues the one before it");
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 && (line[colon - 1] == ' ' || line[colon - 1] == '\t'))
        return refuse_request(400, "Request refused: a blank between a header's name and its colon");
    return Outcome::done();
}

// One header line without its line end: the name before the first colon
// and the value after it, each trimmed; a line without a colon is a name,
// and one that begins with a colon has neither.
bool read_header(Request &request, std::string_view line, std::string_view extra_names, Framing &framing)
{
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos || colon == 0 ? std::string_view() : line.substr(colon + 1);
    return store_header(request, std::string(trim_view(name.substr(0, max_header_value_bytes))),
                        std::string(trim_view(value.substr(0, max_header_value_bytes))), extra_names, framing);
}

} // namespace

Outcome read_request_headers(ClientStream &client, Request &request, const HeaderLimits &limits,
                             std::string_view extra_names)
{
    int lines = 0;
    long bytes = 0;
    std::string line;
    Framing framing;
    for (;;) {
        LineRead got = read_whole_line(client, line, max_header_line_bytes);
        if (got == LineRead::end_of_input)
            break;
        if (got == LineRead::too_long)
            return refuse_header_block("a header line is too long", (long)max_header_line_bytes);
        if (line == "\n" || line == "\r\n")
            break;
        if (++lines > limits.max_lines)
            return refuse_header_block("too many header lines", limits.max_lines);
        bytes += (long)line.size();
        if (bytes > limits.max_bytes)
            return refuse_header_block("too many header bytes", limits.max_bytes);
        std::string_view text = without_line_end(up_to_nul(line));
        if (Outcome shape = check_header_line(text); !shape.ok())
            return shape;
        if (!read_header(request, text, extra_names, framing))
            return refuse_header_block("a repeated header's joined value is too long", (long)max_header_value_bytes);
    }
    return apply_framing(request, framing);
}

void read_request_unchecked(ClientStream &client, Request &request, const HeaderLimits &limits)
{
    request.started = true;
    std::string line;
    LineRead got = read_whole_line(client, line, max_request_line_bytes);
    set_method(client, request, up_to_nul(line));
    if (got == LineRead::complete)
        read_request_headers(client, request, limits, "");
}

// True when the comma-separated Connection header names `option`.
static bool connection_names(const std::optional<std::string> &connection, std::string_view option)
{
    if (!connection)
        return false;
    std::string_view rest = *connection;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        if (equal_nocase(trim_view(rest.substr(0, comma)), option))
            return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

bool Request::asks_to_keep_connection() const
{
    if (connection_names(connection, "close"))
        return false;
    if (protocol == "HTTP/1.1")
        return true;
    return protocol == "HTTP/1.0" && connection_names(connection, "keep-alive");
}

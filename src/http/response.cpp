// SPDX-License-Identifier: Apache-2.0
// The response writer: status line, header block and the error
// documents, written to the client stream.
#include "http/response.h"

#include "base/error_page.h"
#include "base/log.h"
#include "base/request_reference.h"
#include "base/text.h"
#include "http/client_stream.h"
#include "http/request.h"

#include <cstdio>
#include <string>

// Scans the table in order and returns the first phrase whose code equals `status`; a code not in
// the table, such as 418, gets "Unknown", so a new status needs a row here to get its own phrase.
const char *reason_phrase(int status)
{
    struct Reason {
        int code;
        const char *text;
    };
    // Built once on first call and only read after that; the phrases are returned as they are
    // written here.
    static const Reason reasons[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authorititative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {400, "Bad Request"},
        {401, "Unauthroized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Time-out"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Request Entity Too Large"},
        {414, "Request-URI Too Large"},
        {415, "Unsupported Media Type"},
        {416, "Request range not satisfiable"},
        {417, "Expectation Failed"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Time-out"},
        {505, "HTTP Version not supported"},
    };
    for (const Reason &reason : reasons)
        if (reason.code == status)
            return reason.text;
    return "Unknown";
}

// --- status line and header block ----------------------------------------

void Response::answer_protocol(std::string_view request_protocol)
{
    // The request's own protocol is answered only when it is one this
    // server speaks: anything else is the client's text, not a protocol.
    protocol_ = supported_protocol(request_protocol) ? std::string(request_protocol) : "HTTP/1.1";
}

void Response::write_status_line()
{
    // The line is settled only once, so a module and the error path can both call this; a status
    // changed after the first call does not change the line already settled.
    if (status_sent())
        return;
    const char *reason = reason_phrase(status);
    log_debug_format("Sending HTTP Response, Status: %i (%s), Protocol: %s", status, reason, protocol_.c_str());
    status_line_ = protocol_;
    status_line_.append(" ").append(std::to_string(status)).append(" ").append(reason).append("\r\n");
    // From here status_sent() is true, although the line goes out only with the next write_headers
    // call.
    sent_status_ = status;
}

// A refusal of a request that could not be read as it was sent closes:
// what follows it on the connection cannot be trusted to be a request.
static bool refusal_status(int status)
{
    // 400, 408, 413, 414, 431, 501, 505 and every status from 500 up close the connection; for
    // example 404 gives false and 503 gives true.
    switch (status) {
    case 400:
    case 408:
    case 413:
    case 414:
    case 431:
    case 501:
    case 505: return true;
    default: return status >= 500;
    }
}

bool Response::framed() const
{
    // All three must hold: a 200 with keep_alive set but more unread body than
    // max_drained_body_bytes is not framed, so the Connection header (default "close") goes out
    // instead.
    return keep_alive && !refusal_status(status) && client_.unread_body() <= max_drained_body_bytes;
}

static void add_header(std::string &block, std::string_view name, std::string_view value)
{
    // An empty value sends no header, so clearing a field such as `connection` or `server` drops
    // that header entirely.
    if (value.empty())
        return;
    block.append(name).append(": ").append(value).append("\r\n");
}

void Response::write_headers(Ending ending, std::string_view rest)
{
    // Once the block is out, later calls write only `rest`: `ending` and every header field are
    // ignored.
    if (headers_sent_) {
        client_.write(rest);
        return;
    }
    // The settled status line starts the block and status_line_ is left empty, so
    // write_status_line has to come first, as it does in write_error_document.
    std::string block = std::move(status_line_);
    if (ending == Ending::with_content_type)
        block.append("Content-type: ").append(content_type).append("\r\n");
    block.append("Status: ").append(std::to_string(status)).append("\r\n");
    // A framed answer leaves the framing to the client stream (the HTTP/1.1 flag, and no body for
    // 204 or 304) and sends no Connection header.
    if (framed())
        client_.frame_answer(protocol_ == "HTTP/1.1", status == 204 || status == 304);
    else
        add_header(block, "Connection", connection);
    add_header(block, "Server", server);
    add_header(block, "Content-Disposition", content_disposition);
    add_header(block, "Expires", expires);
    add_header(block, "Pragma", pragma);
    add_header(block, "Cache-Control", cache_control);
    // Zero or a negative length sends no Content-Length.
    if (content_length > 0)
        block.append("Content-Length: ").append(std::to_string(content_length)).append("\r\n");
    if (ask_for_credentials)
        block.append("WWW-Authenticate: Basic realm=\"VozOzadur\"\r\n");
    add_header(block, "Location", location);
    add_header(block, "Last-Modified", last_modified);
    add_header(block, "Retry-After", retry_after);
    // Otherwise the block stays open and `rest` (for example an error document's own Content-type
    // line and blank line) has to end it.
    if (ending == Ending::with_content_type || status == 307)
        block.append("\r\n");
    block.append(rest);
    // Status line, headers and `rest` go out in one write.
    client_.write(block);
    log_debug("Sent Response headers to client.");
    headers_sent_ = true;
}

// --- error documents -----------------------------------------------------

static std::string json_escape(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char code[8];
            snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// The first media type that the Accept header names (up to a space,
// comma or semicolon; whole when it begins with one).
static std::string_view first_accepted_type(const Request &request)
{
    // With no Accept header the type is empty, matches no choice, and the HTML page is sent.
    if (!request.accept)
        return {};
    std::string_view type = *request.accept;
    size_t end = type.find_first_of(" ,;");
    // "application/json;q=1" gives "application/json" (end 16); with no separator, find gives npos
    // and substr keeps the whole text; a separator at 0 returns the whole header, which matches no
    // choice.
    return end == 0 ? type : type.substr(0, end);
}

static bool accepts(std::string_view type, const std::string_view (&choices)[3])
{
    // Compares whole strings without regard to case, so "Application/JSON" matches but
    // "application/json-seq" does not.
    for (std::string_view choice : choices)
        if (equal_nocase(type, choice))
            return true;
    return false;
}

void write_error_document(Response &response, const Request &request, std::string_view title)
{
    // Only the first type named in Accept decides, so "text/html, application/json" gets the HTML
    // page.
    static const std::string_view json_types[3] = {"application/json", "text/json", "*/json"};
    static const std::string_view xml_types[3] = {"application/xml", "text/xml", "*/xml"};
    std::string_view type = first_accepted_type(request);
    const std::string &reference = request_reference();
    std::string page;
    // The problem documents keep their title, which API clients rely on;
    // the reference is an extension member beside it.
    if (accepts(type, json_types)) {
        page = format_text("Content-type: application/problem+json\r\n\r\n"
                           "{\r\n\"status\": %d,\r\n\"title\": \"%s\"",
                           response.status, json_escape(title).c_str());
        // An empty reference leaves the member out rather than sending an empty string.
        if (!reference.empty())
            page.append(",\r\n\"reference\": \"").append(json_escape(reference)).append("\"");
        page.append("\r\n}\r\n");
    } else if (accepts(type, xml_types)) {
        page = format_text("Content-type: application/problem+xml\r\n\r\n"
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<problem xmlns=\"urn:ietf:rfc:7807\">\r\n"
                           "<status>%d</status>\r\n<title>%s</title>\r\n",
                           response.status, markup_escape(title).c_str());
        if (!reference.empty())
            page.append("<reference>").append(markup_escape(reference)).append("</reference>\r\n");
        page.append("</problem>\r\n");
    } else {
        // The HTML page gets the status, the title and the reference.
        page = "Content-type: text/html\r\n\r\n" + error_page_html(response.status, title, reference);
    }
    response.write_status_line();
    // The page begins with its own Content-type line and blank line, which is why the block is
    // left open here.
    response.write_headers(Response::Ending::open, page);
}

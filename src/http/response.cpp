// The response writer: status line, header block, client output, and the
// end of the process once the answer is out.
//
// Output is unbuffered and goes out in the order of the calls. For a HEAD
// request client_write passes everything up to the blank line that ends
// the header block and drops the rest, so every module and the error
// documents answer HEAD correctly without knowing about it.
#include "http/response.h"

#include "http/client_input.h"
#include "base/log.h"
#include "http/request.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

ResponseInfo response_info;

void reset_response_info()
{
    response_info = ResponseInfo{};
    copy_bounded(response_info.server, "CXAppServer", sizeof response_info.server);
    copy_bounded(response_info.connection, "close", sizeof response_info.connection);
    response_info.status = 200;
}

const char *reason_phrase(int status)
{
    struct Reason {
        int code;
        const char *text;
    };
    static const Reason reasons[] = {
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authorititative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
        {400, "Bad Request"}, {401, "Unauthroized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Time-out"}, {409, "Conflict"},
        {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Request Entity Too Large"}, {414, "Request-URI Too Large"},
        {415, "Unsupported Media Type"}, {416, "Request range not satisfiable"},
        {417, "Expectation Failed"}, {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Time-out"},
        {505, "HTTP Version not supported"},
    };
    for (const Reason &reason : reasons)
        if (reason.code == status)
            return reason.text;
    return "Unknown";
}

// --- client output -------------------------------------------------------

static bool head_complete = false;  // HEAD: the blank line has been passed
static bool at_line_start = false;

static bool client_lost = false;

bool client_gone()
{
    return client_lost;
}

static void raw_write(const char *data, size_t length)
{
    static bool not_socket = false;
    while (length > 0 && !client_lost) {
        ssize_t n = not_socket ? write(1, data, length) : send(1, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK && !not_socket) {
            not_socket = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            client_lost = true; // nothing more is sent; whoever produces the answer can stop
            return;
        }
        data += n;
        length -= (size_t)n;
    }
}

void client_write(const void *data, size_t length)
{
    const char *bytes = (const char *)data;
    if (strcmp(request_info.method, "HEAD") != 0) {
        raw_write(bytes, length);
        return;
    }
    if (head_complete)
        return;
    size_t keep = 0;
    while (keep < length && !head_complete) {
        char c = bytes[keep++];
        if (c == '\n') {
            head_complete = at_line_start;
            at_line_start = true;
        } else if (c != '\r') {
            at_line_start = false;
        }
    }
    raw_write(bytes, keep);
}

void client_print(const char *format, ...)
{
    char small[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < (int)sizeof small) {
        client_write(small, length > 0 ? length : 0);
        return;
    }
    std::string large(length + 1, '\0');
    va_start(args, format);
    vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    client_write(large.data(), length);
}

// --- status line and header block ----------------------------------------

void write_status_line()
{
    ResponseInfo &out = response_info;
    if (out.status_sent)
        return;
    if (is_blank(request_info.protocol))
        copy_bounded(request_info.protocol, "HTTP/1.1", sizeof request_info.protocol);
    // The request's own protocol is answered only when it is one this
    // server speaks: anything else is the client's text, not a protocol.
    const char *protocol = supported_protocol(request_info.protocol) ? request_info.protocol : "HTTP/1.1";
    const char *reason = reason_phrase(out.status);
    if (server_config.debug)
        log_format("Sending HTTP Response, Status: %i (%s), Protocol: %s", out.status, reason, protocol);
    client_print("%s %i %s\r\n", protocol, out.status, reason);
    out.status_sent = true;
}

static void add_header(std::string &block, const char *name, const char *value)
{
    if (is_blank(value))
        return;
    block.append(name).append(": ").append(value).append("\r\n");
}

void write_response_headers(int with_content_type)
{
    ResponseInfo &out = response_info;
    if (out.headers_sent)
        return;
    std::string block;
    if (with_content_type == 1)
        block.append("Content-type: ").append(out.content_type).append("\r\n");
    block.append("Status: ").append(std::to_string(out.status)).append("\r\n");
    add_header(block, "Connection", out.connection);
    add_header(block, "Server", out.server);
    add_header(block, "Content-Disposition", out.content_disposition);
    add_header(block, "Expires", out.expires);
    add_header(block, "Pragma", out.pragma);
    add_header(block, "Cache-Control", out.cache_control);
    if (out.content_length > 0)
        block.append("Content-Length: ").append(std::to_string(out.content_length)).append("\r\n");
    if (!is_blank(out.www_authenticate))
        block.append("WWW-Authenticate: Basic realm=\"VozOzadur\"\r\n");
    add_header(block, "Location", out.location);
    add_header(block, "Last-Modified", out.last_modified);
    if (with_content_type == 1 || out.status == 307)
        block.append("\r\n");
    client_write(block.data(), block.size());
    if (server_config.debug)
        log_message("Sent Response headers to client.");
    out.headers_sent = true;
}

// --- error documents -----------------------------------------------------

static std::string json_escape(const char *text)
{
    std::string out;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += (char)*p;
        } else if (*p < 0x20) {
            char code[8];
            snprintf(code, sizeof code, "\\u%04x", *p);
            out += code;
        } else {
            out += (char)*p;
        }
    }
    return out;
}

std::string markup_escape(const char *text)
{
    std::string out;
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p;
        }
    }
    return out;
}

static const char error_page_head[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n"
    "<style type=\"text/css\">\n"
    "body { background: #FFFFFF; font-family: Geneva, Arial, Helvetica, sans-serif; font-size: 12px;"
    " line-height: 1.6; margin: 0; padding: 0; color: #990000; }\n"
    "#error_wrapper { width: 800px; margin: 20px auto 0 auto; }\n"
    "h1 { margin: 0; font-weight: normal; }\n"
    "#error_wrapper h1 { color: #777779; font-size: 34px; padding: 10px 15px; background: #f7f7f7;"
    " border: 1px solid #990000; border-top-left-radius: 5px; border-top-right-radius: 5px; }\n"
    "h1 strong { color: #CF6E01; font-weight: bold; }\n"
    "#error_content { padding: 15px; background: #FFFFFF; border: 1px solid #990000; border-top: none;"
    " border-bottom-left-radius: 5px; border-bottom-right-radius: 5px; }\n"
    "#error_content h1 { font-size: 18px; }\n"
    "h2 { font-size: 12px; font-weight: bold; margin: 0; }\n"
    ".button { color: #999999; border: 1px solid #999999; background: #FFFFFF; border-radius: 5px;"
    " padding: 2px 10px; float: left; }\n"
    "</style>\n"
    "<title>An error has occured.</title>\n"
    "</head>\n"
    "<body>\n"
    "    <div id=\"error_wrapper\">\n"
    "      <h1 class=\"main_heading\"><strong>Orvane Corvex Dashboard</strong></h1>\n"
    "      <div id=\"error_content\">\n";

static const char error_page_tail[] =
    "        <p>The system has encountered an unrecoverable error.  Please see the system log file, and the description\n"
    "of the error above for more information.  To continue, please select one of the following options:<br><br></p>\n"
    "        <ol>\n"
    "          <li><a href=\"/config\">Configure your server</a></li>\n"
    "          <li><a href=\"javascript: history.go(0);\">Refresh this page</a></li>\n"
    "          <li><a href=\"/\">Return to your default application</a></li>\n"
    "          <li>Check that your server has database licenses available for use by the dashboard process.</li>\n"
    "        </ol>\n"
    "      </div>\n"
    "    </div>\n"
    "</body>\n"
    "</html>\n";

static bool accepts(const char *type, const char *const choices[3])
{
    for (int i = 0; i < 3; i++)
        if (equal_nocase(type, choices[i]))
            return true;
    return false;
}

void fatal_error_page(const char *title)
{
    // The title may be error_message itself, which reading the request
    // can overwrite; the failure being answered keeps its status.
    const std::string title_text = title ? title : "";
    if (!request_info.request_started) {
        int status = response_info.status;
        read_request_unchecked();
        response_info.status = status;
    }
    write_status_line();
    write_response_headers(0);
    char type[1024] = "";
    if (request_info.accept.present) {
        copy_bounded(type, request_info.accept.value, sizeof type);
        size_t cut = strcspn(type, " ,;");
        if (cut > 0)
            type[cut] = '\0';
    }
    static const char *const json_types[3] = {"application/json", "text/json", "*/json"};
    static const char *const xml_types[3] = {"application/xml", "text/xml", "*/xml"};
    const char *text = title_text.c_str();
    if (accepts(type, json_types)) {
        client_print("Content-type: application/problem+json\r\n\r\n"
                     "{\r\n\"status\": %d,\r\n\"title\": \"%s\"\r\n}\r\n",
                     response_info.status, json_escape(text).c_str());
    } else if (accepts(type, xml_types)) {
        client_print("Content-type: application/problem+xml\r\n\r\n"
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<problem xmlns=\"urn:ietf:rfc:7807\">\r\n"
                     "<status>%d</status>\r\n<title>%s</title>\r\n</problem>\r\n",
                     response_info.status, markup_escape(text).c_str());
    } else {
        client_print("Content-type: text/html\r\n\r\n");
        client_write(error_page_head, sizeof error_page_head - 1);
        client_print("        <h2>%s </h2>\n", markup_escape(text).c_str());
        client_write(error_page_tail, sizeof error_page_tail - 1);
    }
    finish_request();
}

// --- end of the process --------------------------------------------------

// Half-close so the client sees the end of the answer, then read what the
// client may still be sending: closing with unread input makes the kernel
// send a reset, which can destroy an answer the client has not yet read.
void finish_request()
{
    static const long max_bytes = 1L << 20;
    static const int max_milliseconds = 2000;
    if (shutdown(1, SHUT_WR) == 0)
        discard_input(max_bytes, max_milliseconds);
    exit(0);
}

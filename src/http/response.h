// The one HTTP response of this process: status line, header block and
// the error documents. The status line and the header block are each
// written at most once, so a module and the error path can both call the
// writers. Every byte for the client goes through client_write, which
// drops the body of an answer to a HEAD request.
#pragma once

#include <cstddef>
#include <string>

struct ResponseInfo {
    int status;
    int content_length;
    char content_type[1024];
    char connection[1024];
    char server[1024];
    char content_disposition[1024];
    char expires[1024];
    char pragma[1024];
    char cache_control[1024];
    char www_authenticate[1024];
    char location[1024];
    char last_modified[1024];
    bool status_sent;
    bool headers_sent;
    char error_message[1024];
};

extern ResponseInfo response_info;

void reset_response_info();
const char *reason_phrase(int status);
void write_status_line();
void write_response_headers(int with_content_type);
[[noreturn]] void fatal_error_page(const char *title);

// Text made safe for HTML and XML: & < > " and ' become references.
std::string markup_escape(const char *text);

void client_write(const void *data, size_t length);
// True once a write to the client has failed: the client has gone, and
// nothing more reaches it.
bool client_gone();
void client_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Ends the server process: lets the client read the whole answer before
// the connection goes away, then exits with status 0.
[[noreturn]] void finish_request();

// The one HTTP request of this process: request line, derived handler and
// resource, and the header block. The body stays unread in standard input
// for the module that wants it.
#pragma once

#include <vector>

// The longest lines read, line end included: a longer request line is
// answered 414, a longer header line 431, and neither is read in part.
constexpr int max_request_line_bytes = 2047;
constexpr int max_header_line_bytes = 1023;

struct HeaderText {
    bool present;
    char value[1024];
};

struct ExtraHeader {
    char name[1024];
    char value[1024];
};

struct RequestInfo {
    bool request_started;
    char method[1024];
    char request_uri[2048];
    char protocol[1024];
    char path[2048];
    char *query_string;
    int query_capacity;
    char handler[32];
    char resource[64];
    char peer_address[32];
    char peer_host[1024];
    HeaderText accept, user_agent, cookie, connection, content_type, remote_user, referer, host;
    HeaderText origin; // for the dashboard's same-origin check of its forms
    char authorization[1024];
    int content_length;
    // Empty-tail list: the data records are followed by one empty record.
    std::vector<ExtraHeader> extra_headers;
};

extern RequestInfo request_info;

void reset_request_info();
// 1 when the line was read and the handler and resource are set; 0 with
// the status and usually error_message set.
int read_request_line();
// 1 when the header block was read; 0 when it broke a limit (431, with
// error_message set).
int read_request_headers();
// For an answer that fails before the request was read: its method (HEAD
// answers carry no body) and its header block (the Accept header), with
// no checks beyond the line lengths.
void read_request_unchecked();
// HTTP/1.0 or HTTP/1.1: the protocols a status line may name.
bool supported_protocol(const char *protocol);

// The one HTTP request of this process: request line, derived handler and
// resource, and the header block. The body stays unread in standard input
// for the module that wants it.
#pragma once

#include <vector>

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
int read_request_line();
int read_request_headers();

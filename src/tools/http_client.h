// The http_request sub-mode's state record and its steps: one GET, HEAD or
// POST over plain TCP, the answer written to standard output or a file.
#pragma once

#include <cstdio>

struct httpClient {
    int request_method; // 0 GET, 1 POST, 2 HEAD
    int header_flag;
    int stat_flag;
    int http_port;
    int timeout_seconds; // the longest wait for the server on any one read or write
    char url[1024];
    char output_file[1024];
    char post_data_path[1024];
    char http_host[256];
    char request_line[1024];
    long long post_len;
    int sockfd;
    FILE *post_data_ifp;
    FILE *output_ofp;
    int error_flag;
    char error_string[1024];
    int response_status;
    int response_content_length;
    int response_age;
    char response_date[64];
    char response_expires[64];
    char response_content_type[128];
    char response_server_string[128];
    char response_transfer_encoding[32];
    char response_connection[32];
    char response_last_modified[64];
};

// A new record with the options of argv[2] on applied, the URL split and
// the POST body file opened. Null only when memory runs out.
httpClient *http_client_new(int argc, char **argv);
void http_client_usage();
void http_client_close(httpClient *client);
void http_set_error(httpClient *client, const char *format, ...) __attribute__((format(printf, 2, 3)));

void http_connect(httpClient *client);
void http_send_request(httpClient *client);
void http_open_output(httpClient *client);
void http_read_response(httpClient *client);

void http_parse_header_line(httpClient *client, const char *line);
void http_write_output(httpClient *client, const char *bytes, int n);
void http_show_progress(httpClient *client, long long total);

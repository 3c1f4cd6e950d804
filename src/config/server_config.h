// Process-wide settings and the start-up routines that fill them.
#pragma once

#define CXVODUZO_VERSION "1.6.3.8071"

// What one request may cost, each with its [behavior] setting. A setting
// is held within its bounds where it is read (set_behavior).
constexpr int default_request_timeout_seconds = 30; // RequestTimeout: request line and headers, from the process start
constexpr int max_request_timeout_seconds = 300;
constexpr int default_body_timeout_seconds = 60;    // BodyTimeout: the body, from the end of the headers
constexpr int max_body_timeout_seconds = 3600;
constexpr int default_max_header_lines = 100;       // MaxHeaderLines
constexpr int max_max_header_lines = 10000;
constexpr int default_max_header_bytes = 64 * 1024; // MaxHeaderBytes: line ends included
constexpr int max_max_header_bytes = 1024 * 1024;

struct ServerConfig {
    char log_path[512];
    char config_path[512];
    char install_path[512];
    char default_handler[32];
    char default_resource[64];
    int debug;
    int service_port; // -1 until service_port() has looked it up
    char handler_list_text[1024];
    int request_timeout; // seconds
    int body_timeout;    // seconds
    int max_header_lines;
    int max_header_bytes;
};

extern ServerConfig server_config;

void set_defaults();
void print_usage();
// "date, (user@host)" of the build, one line, for every usage text.
void print_build_line();
int identify_peer();
int service_port();

// "path" under the installation directory, with exactly one "/" between.
void install_file_path(char *out, int capacity, const char *sub_path);

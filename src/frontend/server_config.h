// Process-wide settings and the start-up routines that fill them.
#pragma once

#define CXVODUZO_VERSION "1.6.3.8071"

struct ServerConfig {
    char log_path[512];
    char config_path[512];
    char install_path[512];
    char default_handler[32];
    char default_resource[64];
    int debug;
    int service_port; // -1 until service_port() has looked it up
    char handler_list_text[1024];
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

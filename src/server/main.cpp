// The entry routine: sub-mode dispatch, then one request served from start
// to end. A super-server starts this process per connection with the
// connection on standard input and output; every failure after the
// options are read leaves through fatal_error_page.
#include "http/auth.h"
#include "base/clock.h"
#include "http/client_input.h"
#include "config/config_loader.h"
#include "config/config_lists.h"
#include "server/module_table.h"
#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"
#include "tools/tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

struct SubMode {
    const char *word;
    int length;
    int (*run)(int argc, char **argv);
};

// Matched in order, case-sensitively, as prefixes of the first argument.
static const SubMode sub_modes[] = {
    {"http_request", 12, http_request_main},
    {"unarchive", 9, unarchive_main},
    {"archive", 7, archive_main},
    {"readpkg", 7, readpkg_main},
};

static const SubMode *find_sub_mode(int argc, char **argv)
{
    char word[16] = "";
    if (argc > 1)
        copy_bounded(word, argv[1], sizeof word);
    for (const SubMode &mode : sub_modes)
        if (strncmp(word, mode.word, mode.length) == 0)
            return &mode;
    return nullptr;
}

static void parse_options(int argc, char **argv)
{
    int option;
    while ((option = getopt(argc, argv, "b:l:c:vd?")) != -1) {
        switch (option) {
        case 'b': copy_bounded(server_config.install_path, optarg, sizeof server_config.install_path); break;
        case 'l': copy_bounded(server_config.log_path, optarg, sizeof server_config.log_path); break;
        case 'c': copy_bounded(server_config.config_path, optarg, sizeof server_config.config_path); break;
        case 'd': server_config.debug = 1; break;
        default:
            print_usage();
            exit(0);
        }
    }
}

static void fail_with_message(const char *fallback)
{
    if (is_blank(response_info.error_message))
        copy_bounded(response_info.error_message, fallback, sizeof response_info.error_message);
    fatal_error_page(response_info.error_message);
}

// The loader names the file it could not open; the path is for the log,
// not for anonymous visitors.
static void hide_config_path()
{
    static const char cannot_open[] = "Cannot open configuration file";
    if (strncmp(response_info.error_message, cannot_open, sizeof cannot_open - 1) == 0)
        copy_bounded(response_info.error_message, cannot_open, sizeof response_info.error_message);
}

static void serve_request(int argc, char **argv)
{
    const long long started = monotonic_ms();
    setvbuf(stdin, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (freopen("/dev/null", "w", stderr) == nullptr)
        close(2);
    set_defaults();
    parse_options(argc, argv);
    if (server_config.debug)
        log_message("CX VozOzadur transaction is initializing.");
    install_file_path(server_config.config_path, sizeof server_config.config_path, "cx_voduzo.conf");

    bool loaded = load_config("");
    set_input_deadline("request head", started, server_config.request_timeout);
    if (!loaded) {
        response_info.status = 500;
        hide_config_path();
        fatal_error_page(response_info.error_message);
    }
    if (!identify_peer()) {
        if (server_config.debug)
            log_message("Could not get peer.");
        response_info.status = 500;
        fatal_error_page(response_info.error_message);
    }
    if (!read_request_line())
        fatal_error_page(response_info.error_message);
    if (!is_blank(request_info.protocol) && !read_request_headers())
        fatal_error_page(response_info.error_message);
    set_input_deadline("request body", monotonic_ms(), server_config.body_timeout);

    char module[64] = "";
    if (!get_handler_module(request_info.handler, module, sizeof module)) {
        response_info.status = 404;
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "Unsupported handler \"%s\"", request_info.handler);
        log_message(response_info.error_message);
        fatal_error_page(response_info.error_message);
    }
    if (server_config.debug)
        log_format("Request using module handler \"%s\" for resource \"%s\"", request_info.handler,
                   request_info.resource);
    if (!init_module(module))
        fail_with_message("Module initialization failed!");
    if (!auth_basic(module))
        fatal_error_page("Initialization failure in auth_basic!");
    if (!execute_module(module, request_info.resource))
        fail_with_message("Module execution failed!");
    if (server_config.debug)
        log_message("Module execution is complete.");
    finish_request();
}

int main(int argc, char **argv)
{
    if (const SubMode *mode = find_sub_mode(argc, argv))
        return mode->run(argc, argv);
    serve_request(argc, argv);
    return 0;
}

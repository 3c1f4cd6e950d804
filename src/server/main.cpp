// SPDX-License-Identifier: Apache-2.0
// The entry routine: sub-mode dispatch, then one request served from start
// to end. A super-server starts this process per connection with the
// connection on standard input and output. Every failure after the
// options are read is answered here, with an error document, and ends
// the process.
#include "base/clock.h"
#include "base/log.h"
#include "base/request_reference.h"
#include "base/text.h"
#include "config/config_loader.h"
#include "config/settings.h"
#include "http/access_log.h"
#include "http/client_stream.h"
#include "http/peer.h"
#include "http/request.h"
#include "http/response.h"
#include "modules/module.h"
#include "server/handler.h"
#include "server/module_registry.h"
#include "server/startup.h"
#include "tools/tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

struct SubMode {
    std::string_view word;
    int (*run)(int argc, char **argv);
};

// Matched in order, case-sensitively, as prefixes of the first argument's
// first 15 bytes.
static const SubMode sub_modes[] = {
    {"http_request", http_request_main},
    {"unarchive", unarchive_main},
    {"archive", archive_main},
    {"readpkg", readpkg_main},
};

static const SubMode *find_sub_mode(int argc, char **argv)
{
    static const size_t max_sub_mode_bytes = 15;
    std::string_view word = argc > 1 ? std::string_view(argv[1]).substr(0, max_sub_mode_bytes) : "";
    for (const SubMode &mode : sub_modes)
        if (word.starts_with(mode.word))
            return &mode;
    return nullptr;
}

// -c is accepted and has no effect: the configuration file is always the
// one in the installation directory.
static void read_options(int argc, char **argv, Settings &settings)
{
    int option;
    while ((option = getopt(argc, argv, "b:l:c:vd?")) != -1) {
        switch (option) {
        case 'b': settings.install_path = cut(optarg, max_path_bytes); break;
        case 'l': settings.log_path = cut(optarg, max_path_bytes); break;
        case 'c': settings.config_path = cut(optarg, max_path_bytes); break;
        case 'd': settings.debug = 1; break;
        default: print_usage(); exit(0);
        }
    }
}

// When the request arrived, on the wall clock and on the monotonic one
// (for the time it took); taken only when the access log is kept.
static time_t arrival_time;
static long long arrival_us;

static void keep_access_log(RequestContext &context)
{
    if (context.settings.access_log_path.empty())
        return;
    context.client.count_body_bytes();
    arrival_time = time(nullptr);
    arrival_us = monotonic_us();
}

// The request's line in the access log, with the status and the body
// bytes that actually went out.
static void log_access(const RequestContext &context)
{
    if (context.settings.access_log_path.empty())
        return;
    const Request &request = context.request;
    struct tm local;
    const std::string request_line = access_request_line(request);
    AccessEntry entry;
    entry.client = request.peer_address;
    entry.user = request.auth_user;
    entry.time = arrival_time;
    entry.utc_offset_seconds = localtime_r(&arrival_time, &local) != nullptr ? local.tm_gmtoff : 0;
    entry.request_line = request_line;
    entry.status = context.response.sent_status();
    entry.body_bytes = context.client.body_bytes();
    if (request.referer)
        entry.referer = *request.referer;
    if (request.user_agent)
        entry.user_agent = *request.user_agent;
    entry.extended = context.settings.access_log_format == AccessLogFormat::extended;
    entry.microseconds = monotonic_us() - arrival_us;
    entry.reference = request_reference();
    append_access_line(context.settings.access_log_path, access_log_line(entry));
}

// Every request ends here, whatever its answer.
[[noreturn]] static void end_request(RequestContext &context)
{
    log_access(context);
    context.client.finish();
}

// The error document for `title`, after reading the request when it was
// not read yet (its method and Accept header shape the answer); then the
// process ends.
[[noreturn]] static void answer_error(RequestContext &context, std::string_view title)
{
    if (!context.request.started)
        read_request_unchecked(context.client, context.request, header_limits(context.settings));
    write_error_document(context.response, context.request, title);
    end_request(context);
}

[[noreturn]] static void answer_failure(RequestContext &context, const Outcome &failure)
{
    context.response.status = failure.status;
    answer_error(context, failure.message);
}

// A module's failure: its message is logged, a module that set no status
// of its own answers 500, and a failure without a message shows `fallback`.
static void check_module_step(RequestContext &context, const Outcome &step, const char *fallback)
{
    if (step.ok())
        return;
    std::string message = cut(step.message, max_error_message_bytes);
    if (!message.empty())
        log_message(message);
    context.response.status = step.status == 200 ? 500 : step.status;
    answer_error(context, message.empty() ? fallback : message);
}

// The loader names the file it could not open; the path is for the log,
// not for anonymous visitors.
static std::string shown_config_failure(const std::string &message)
{
    static const std::string_view cannot_open = "Cannot open configuration file";
    return message.starts_with(cannot_open) ? std::string(cannot_open) : message;
}

// Standard error goes nowhere: nothing may reach the client but the answer.
static void prepare_streams()
{
    setvbuf(stdin, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (freopen("/dev/null", "w", stderr) == nullptr)
        close(2);
}

// A client too slow for a deadline gets the 408 answer, unless some of an
// answer is out already.
static void answer_late_requests(RequestContext &context)
{
    context.client.on_late([&context](const std::string &message) {
        log_message(message);
        if (!context.response.status_sent()) {
            context.response.status = 408;
            answer_error(context, message);
        }
        end_request(context);
    });
}

// A client that stops reading the answer holds the process no longer
// than the send limits allow.
static void end_stalled_answers(RequestContext &context)
{
    context.client.set_send_limits(context.settings.send_timeout, context.settings.answer_timeout);
    context.client.on_stalled([&context](const std::string &message) {
        log_message(message);
        end_request(context);
    });
}

static void identify_client(RequestContext &context)
{
    Request &request = context.request;
    if (identify_peer(1, request))
        return;
    if (context.settings.debug == 1) { // run by hand for debugging
        request.peer_address = "127.0.0.1";
        request.peer_host = "localhost";
        return;
    }
    static const char message[] = "This program must be executed from inetd/xinetd.";
    log_message(message);
    log_debug("Could not get peer.");
    answer_failure(context, Outcome::fail(500, message));
}

static void read_request(RequestContext &context)
{
    Request &request = context.request;
    Outcome line = read_request_line(context.client, request);
    context.response.answer_protocol(request.protocol);
    if (!line.ok()) {
        // A whole line that is refused (an unknown method, say) is still
        // followed by its headers: the access log keeps its user agent and
        // the error document the form its Accept header asks for.
        if (request.line_whole && !request.protocol.empty())
            read_request_headers(context.client, request, header_limits(context.settings), "");
        answer_failure(context, line);
    }
    derive_handler_and_resource(context.settings, request);
    if (request.protocol.empty()) // the oldest form of request has no headers
        return;
    Outcome headers = read_request_headers(context.client, request, header_limits(context.settings),
                                           extra_header_names(context.settings, request.handler));
    if (!headers.ok())
        answer_failure(context, headers);
}

static std::string handler_module(RequestContext &context)
{
    const Request &request = context.request;
    std::optional<std::string> module = context.settings.handler_module(request.handler);
    if (!module) {
        std::string message = format_text("Unsupported handler \"%s\"", request.handler.c_str());
        log_message(message);
        answer_failure(context, Outcome::fail(404, message));
    }
    log_debug_format("Request using module handler \"%s\" for resource \"%s\"", request.handler.c_str(),
                     request.resource.c_str());
    return *module;
}

static void serve_request(int argc, char **argv)
{
    const long long started = monotonic_ms();
    start_request_reference();
    prepare_streams();
    Settings settings;
    read_options(argc, argv, settings);
    if (settings.log_path.empty())
        settings.log_path = cut(settings.install_file(default_log_file), max_path_bytes);
    set_log_path(settings.log_path);
    set_log_debugging(settings.debug != 0);
    log_debug("CX VozOzadur transaction is initializing.");
    settings.config_path = cut(settings.install_file("cx_voduzo.conf"), max_path_bytes);
    settings.known_setting = handler_setting_known;
    Outcome loaded = load_config(settings);
    set_log_debugging(settings.debug != 0);

    ClientStream client;
    Request request;
    Response response(client);
    RequestContext context{settings, request, response, client};
    keep_access_log(context);
    answer_late_requests(context);
    end_stalled_answers(context);
    client.set_deadline("request head", started, settings.request_timeout);
    if (!loaded.ok())
        answer_failure(context, Outcome::fail(500, shown_config_failure(loaded.message)));
    identify_client(context);
    read_request(context);
    take_forwarded_client(settings, request);
    client.set_deadline("request body", monotonic_ms(), settings.body_timeout);

    const std::string module_name = handler_module(context);
    Outcome dashboard_client = check_dashboard_client(settings, request, module_name);
    if (!dashboard_client.ok())
        answer_failure(context, dashboard_client);
    std::unique_ptr<Module> module = create_module(module_name);
    check_module_step(context, init_module(module.get(), module_name, context), "Module initialization failed!");
    Outcome access = check_credentials(context);
    if (!access.ok()) { // the page names the step, not the reason
        response.status = access.status;
        answer_error(context, "Initialization failure in auth_basic!");
    }
    check_module_step(context, execute_module(module.get(), module_name, context), "Module execution failed!");
    log_debug("Module execution is complete.");
    end_request(context);
}

int main(int argc, char **argv)
{
    if (const SubMode *mode = find_sub_mode(argc, argv))
        return mode->run(argc, argv);
    serve_request(argc, argv);
    return 0;
}

// SPDX-License-Identifier: Apache-2.0
// The entry routine: sub-mode dispatch, then the requests of one
// connection served in turn, each from start to end. A super-server
// starts this process per connection with the connection on standard
// input and output. The request's steps return their failure; only this
// routine answers one, with an error document, and decides when the
// request, the connection and the process end (the client stream's
// deadlines aside, which end all three).
#include "base/clock.h"
#include "base/log.h"
#include "base/request_reference.h"
#include "base/start_environment.h"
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
#include "server/kept_connection.h"
#include "server/module_registry.h"
#include "server/request_metrics.h"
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
// (for the time it took); the access log and the metrics need them.
static time_t arrival_time;
static long long arrival_us;

static void keep_access_log(RequestContext &context)
{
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

// Every request ends here, whatever its answer. The process goes on: the
// entry routine decides whether the connection ends with the request.
static void end_request(const RequestContext &context)
{
    log_access(context);
    count_request_metrics(context, monotonic_us() - arrival_us);
}

// The error document for `title`, after reading the request when it was
// not read yet (its method and Accept header shape the answer).
static void answer_error(RequestContext &context, std::string_view title)
{
    if (!context.request.started)
        read_request_unchecked(context.client, context.request, header_limits(context.settings));
    write_error_document(context.response, context.request, title);
}

static void answer_failure(RequestContext &context, const Outcome &failure)
{
    context.response.status = failure.status;
    answer_error(context, failure.message);
}

// A module's failure as the request's: its log detail and its message are
// logged, a module that set no status of its own answers 500, and a
// failure without a message shows `fallback`.
static Outcome module_failure(const Outcome &step, const char *fallback)
{
    if (step.ok())
        return step;
    if (!step.log_detail.empty())
        log_message(step.log_detail);
    if (!step.message.empty())
        log_message(step.message);
    return Outcome::fail(step.status == 200 ? 500 : step.status, step.message.empty() ? fallback : step.message);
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
// answer is out already; the stream then ends the process.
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
// than the send limits allow: the stream ends it.
static void end_stalled_answers(RequestContext &context)
{
    context.client.set_send_limits(context.settings.send_timeout, context.settings.answer_timeout);
    context.client.on_stalled([&context](const std::string &message) {
        log_message(message);
        end_request(context);
    });
}

static Outcome identify_client(RequestContext &context, ConnectionPeer &peer)
{
    Request &request = context.request;
    if (peer.known) {
        request.peer_address = peer.address;
        request.peer_host = peer.host;
        request.peer_is_socket = true;
        return Outcome::done();
    }
    if (identify_peer(1, request)) {
        peer = {true, request.peer_address, request.peer_host};
        return Outcome::done();
    }
    if (context.settings.debug == 1) { // run by hand for debugging
        request.peer_address = "127.0.0.1";
        request.peer_host = "localhost";
        return Outcome::done();
    }
    static const char message[] = "This program must be executed from inetd/xinetd.";
    log_message(message);
    log_debug("Could not get peer.");
    return Outcome::fail(500, message);
}

// The request line and the headers; a refusal is logged where it is made.
static Outcome read_request(RequestContext &context)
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
        return line;
    }
    derive_handler_and_resource(context.settings, request);
    if (request.protocol.empty()) // the oldest form of request has no headers
        return Outcome::done();
    return read_request_headers(context.client, request, header_limits(context.settings),
                                extra_header_names(context.settings, request.handler));
}

// The module of the request's handler, into `module`.
static Outcome handler_module(const RequestContext &context, std::string &module)
{
    const Request &request = context.request;
    std::optional<std::string> found = context.settings.handler_module(request.handler);
    if (!found) {
        std::string message = format_text("Unsupported handler \"%s\"", request.handler.c_str());
        log_message(message);
        return Outcome::fail(404, message);
    }
    log_debug_format("Request using module handler \"%s\" for resource \"%s\"", request.handler.c_str(),
                     request.resource.c_str());
    module = std::move(*found);
    return Outcome::done();
}

// The module's two steps around the handler's credentials.
static Outcome run_module(RequestContext &context, const std::string &module_name, ConnectionState &connection)
{
    std::unique_ptr<Module> module = create_module(module_name);
    Outcome init = module_failure(init_module(module.get(), module_name, context), "Module initialization failed!");
    if (!init.ok())
        return init;
    Outcome access = check_credentials_once(context, connection.credentials);
    if (!access.ok()) // the page names the step, not the reason
        return Outcome::fail(access.status, "Initialization failure in auth_basic!");
    Outcome executed = module_failure(execute_module(module.get(), module_name, context), "Module execution failed!");
    if (executed.ok())
        log_debug("Module execution is complete.");
    return executed;
}

// The request from its first byte to its answer; the first failure ends
// it, logged already, for the entry routine to answer. A request that
// could not be read, or whose framing was refused, closes the connection:
// the answer may keep it only once the request is read whole.
static Outcome run_request(RequestContext &context, ConnectionState &connection)
{
    if (Outcome client = identify_client(context, connection.peer); !client.ok())
        return client;
    if (Outcome read = read_request(context); !read.ok())
        return read;
    context.client.begin_body(context.request.content_length, context.request.chunked);
    take_forwarded_client(context.settings, context.request);
    context.client.set_deadline("request body", monotonic_ms(), context.settings.body_timeout);
    std::string module_name;
    Outcome handler = handler_module(context, module_name);
    context.response.keep_alive =
        may_keep_connection(context.settings, context.request, module_name, connection.requests);
    if (!handler.ok())
        return handler;
    if (Outcome dashboard_client = check_dashboard_client(context.settings, context.request, module_name);
        !dashboard_client.ok())
        return dashboard_client;
    return run_module(context, module_name, connection);
}

// The options, the log and the configuration; a configuration that failed
// to load is logged by the loader and answered once the client is known.
static Outcome load_settings(int argc, char **argv, Settings &settings, Settings &before_loading)
{
    read_options(argc, argv, settings);
    if (settings.log_path.empty())
        settings.log_path = cut(settings.install_file(default_log_file), max_path_bytes);
    set_log_path(settings.log_path);
    set_log_debugging(settings.debug != 0);
    log_debug("CX VozOzadur transaction is initializing.");
    settings.config_path = cut(settings.install_file("cx_voduzo.conf"), max_path_bytes);
    settings.known_setting = handler_setting_known;
    before_loading = settings;
    Outcome loaded = load_config(settings);
    set_log_debugging(settings.debug != 0);
    return loaded;
}

// A kept connection serves each request with the configuration its files
// hold now: a dashboard save on another connection of the same browser,
// or an administrator's edit, counts from the next request, and a
// remembered Basic check is forgotten (the password may have changed).
static void reload_changed_settings(const Settings &before_loading, Settings &settings, Outcome &loaded,
                                    ConnectionState &connection)
{
    if (!config_files_changed(settings))
        return;
    settings = before_loading;
    loaded = load_config(settings);
    set_log_debugging(settings.debug != 0);
    connection.credentials = {};
}

// A client that connected and left without sending a byte (a browser's
// spare connection, a port check) asked nothing: it is not answered,
// logged or counted. Run by hand, with no peer, the process says why it
// ends.
static bool left_without_asking(const Request &request)
{
    if (!request.nothing_sent || !request.peer_is_socket)
        return false;
    log_debug("The client closed the connection without sending a request.");
    return true;
}

// One request from its first byte (`started`) to the end of its answer;
// true when the connection may carry another.
static bool serve_request(Settings &settings, const Outcome &loaded, ClientStream &client, long long started,
                          ConnectionState &connection)
{
    connection.requests++;
    Request request;
    Response response(client);
    RequestContext context{settings, request, response, client};
    keep_access_log(context);
    answer_late_requests(context);
    end_stalled_answers(context);
    client.set_deadline("request head", started, settings.request_timeout);
    Outcome served = loaded.ok() ? run_request(context, connection) : loaded;
    if (left_without_asking(context.request))
        return false;
    if (!served.ok())
        answer_failure(context, served);
    bool whole = client.end_answer();
    end_request(context);
    return response.keep_alive && whole && drain_unread_body(client);
}

// One connection: its requests in turn while it may carry another and the
// next arrives within KeepAliveTimeout; then the process ends.
[[noreturn]] static void serve_connection(int argc, char **argv)
{
    long long started = monotonic_ms();
    start_request_reference();
    prepare_streams();
    Settings settings, before_loading;
    Outcome loaded = load_settings(argc, argv, settings, before_loading);
    keep_start_environment();
    ClientStream client;
    if (settings.keep_alive)
        client.send_without_delay();
    ConnectionState connection;
    while (serve_request(settings, loaded, client, started, connection) &&
           client.await_next_request(settings.keep_alive_timeout * 1000)) {
        started = monotonic_ms();
        next_request_reference();
        restore_start_environment();
        reload_changed_settings(before_loading, settings, loaded, connection);
    }
    client.finish();
}

int main(int argc, char **argv)
{
    if (const SubMode *mode = find_sub_mode(argc, argv))
        return mode->run(argc, argv);
    serve_connection(argc, argv);
}

// SPDX-License-Identifier: Apache-2.0
// The connector's runs: chunks, variable mode input, retries and their
// statuses, and the failure a request ends with.
#include "modules/connector/connector_execute.h"

#include "base/child_process.h"
#include "base/log.h"
#include "base/text.h"
#include "http/process_scoreboard.h"
#include "modules/connector/openinsight.h"
#include "modules/connector/wdb_relay.h"
#include "modules/module.h"
#include "modules/module_names.h"
#include "platform/shell_quote.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

Outcome connector_failure(RequestContext &context, std::string_view message)
{
    Response &response = context.response;
    if (response.status == 200)
        response.status = 500;
    return Outcome::fail(response.status, std::string(message));
}

// The page names the reason a run gave; the attempts have been logged.
static Outcome report_failure(RequestContext &context, std::string_view error_text)
{
    const std::string failed = module_text(connector_module_name, " Database connection failed!");
    if (error_text.empty())
        return connector_failure(context, failed);
    std::string_view reason = error_text.substr(0, error_text.find_last_not_of("\r\n") + 1);
    return connector_failure(context, "Database connection failure: " + std::string(reason));
}

// The number of chunks of the parameter string, at least 1.
static int count_chunks(const DatabaseRequest &request)
{
    const std::string &text = request.parameters.text();
    if (log_debugging())
        log_debug_format("%s New QS: %s", module_text(connector_module_name).c_str(),
                         request.parameters.for_log().c_str());
    size_t chunk = (size_t)request.record.max_request;
    return text.empty() ? 1 : (int)((text.size() + chunk - 1) / chunk);
}

// Variable mode: the parameter string becomes the program's input, one
// line per chunk, with the database command line first when bit 2 is set.
static std::string variable_input(const DatabaseRequest &request, int count)
{
    std::string_view ending = request.record.var_mode.line_ending();
    const std::string &text = request.parameters.text();
    std::string input;
    if (request.record.var_mode.command_line_first()) {
        std::string line = request.commands.database_command_line(text, {1, count}, ChunkSource::standard_input);
        log_debug("Actual database command:");
        log_debug(line);
        input.append(line).append(ending);
    }
    size_t chunk = (size_t)request.record.max_request;
    for (size_t at = 0; at < (size_t)count * chunk; at += chunk)
        input.append(std::string_view(text).substr(std::min(at, text.size()), chunk)).append(ending);
    return input;
}

// The program learns which attempt it is, and whether a run that fails
// after it started its work is repeated (CXDB_RERUN), so that state it
// keeps for the retries of a chunk can go with the last one.
static void set_attempt_environment(const DatabaseRequest &request, int attempt)
{
    const int attempts = request.record.fails;
    bool rerun = attempt < attempts && retry_attempt(AttemptOutcome::failed, request.context.request.method);
    setenv("CXDB_ATTEMPT", std::to_string(attempt).c_str(), 1);
    setenv("CXDB_ATTEMPTS", std::to_string(attempts).c_str(), 1);
    setenv("CXDB_RERUN", rerun ? "yes" : "no", 1);
}

// A run's command, and its words when the shell would do nothing but
// split it into them: then its program starts without the shell.
struct RunProgram {
    explicit RunProgram(std::string text) : command(std::move(text)), words(plain_command_words(command)) {}
    std::string command;
    std::optional<std::vector<std::string>> words;

    ChildProcess start(const char *input) const
    {
        std::string_view fed = input != nullptr ? input : "";
        if (!words)
            return ChildProcess::shell(command, fed, ProcessGroup::own);
        return ChildProcess::words(*words, command, fed, ProcessGroup::own);
    }
};

// One attempt and what became of it. Its program, and all it started, is
// stopped when it did not complete.
static AttemptOutcome attempt_run(const DatabaseRequest &request, const RunProgram &program, const char *input,
                                  RunOrder order, int attempt, std::string &error_text)
{
    set_attempt_environment(request, attempt);
    ChildProcess child = program.start(input);
    request.context.client.watch_process_group(child.pid());
    AttemptOutcome outcome = AttemptOutcome::not_started;
    if (!child.started()) {
        int error = child.start_error();
        // The machine has no process or memory to spare now: a short wait
        // may be all the request needs.
        if (error == EAGAIN || error == ENOMEM) {
            error_text = "cannot start the database program: " + std::string(strerror(error));
            request.context.response.status = 503;
        } else {
            error_text = format_text("Database request FAILED, Null Pointer.  Failure number: %i", attempt);
        }
        log_debug(error_text);
    } else {
        ClientAnswer answer{request.context.response, request.context.client};
        outcome = relay_wdb_output(request.record, order, child.output(), answer, error_text);
    }
    request.context.client.watch_process_group(0);
    if (outcome != AttemptOutcome::completed)
        child.stop();
    else
        child.let_outlive(); // the answer is whole; what the program does after it is its own
    if (outcome != AttemptOutcome::completed && outcome != AttemptOutcome::client_gone &&
        request.context.response.status_sent())
        return AttemptOutcome::answer_started; // a retry could only add a second answer
    return outcome;
}

// Each attempt's outcome in the metrics: success, failed or timed out. An
// attempt cut short because the client left says nothing of the database
// and is not counted.
static void count_attempt(const DatabaseRequest &request, AttemptOutcome outcome)
{
    if (outcome == AttemptOutcome::client_gone)
        return;
    const RequestContext &context = request.context;
    Scoreboard *scoreboard = process_scoreboard(context.settings.install_file(default_scoreboard_file));
    if (scoreboard == nullptr)
        return;
    scoreboard->count_database_attempt(context.request.handler,
                                       outcome == AttemptOutcome::completed   ? DatabaseOutcome::success
                                       : outcome == AttemptOutcome::timed_out ? DatabaseOutcome::timed_out
                                                                              : DatabaseOutcome::failed);
}

// One line for a failed attempt: what happened, and what follows.
static void log_failed_attempt(const DatabaseRequest &request, int attempt, AttemptOutcome outcome,
                               std::string_view error_text, bool again)
{
    std::string_view reason = error_text.substr(0, error_text.find_first_of("\r\n"));
    const std::string &method = request.context.request.method;
    std::string next = again ? "trying again"
                       : attempt >= request.record.fails
                           ? "no attempts left (dbFails)"
                           : "not tried again: " + std::string(no_retry_reason(outcome, method));
    log_format("Database attempt %d of %d for %.40s %s failed (%.*s)%s%.*s; %s", attempt, request.record.fails,
               method.c_str(), request.commands.program_name().c_str(), (int)outcome_text(outcome).size(),
               outcome_text(outcome).data(), reason.empty() ? "" : ": ", (int)reason.size(), reason.data(),
               next.c_str());
}

// A run that did not start for want of room (no process or memory for
// it, on this machine or the database's): such attempts make one line
// together, the failure's own, which counts them.
static bool unavailable(AttemptOutcome outcome, const Response &response)
{
    return outcome == AttemptOutcome::not_started && response.status == 503;
}

// Attempts one run until it succeeds, dbFails attempts have failed, or a
// failure that a retry cannot change or that may have done the work of a
// request that is not idempotent (retry_attempt). Every attempt starts
// from the request's status; when all fail, the status the last one to
// set a status set stands. No two attempts of one request ever run at the
// same time.
static bool run_with_retries(const DatabaseRequest &request, const RunProgram &program, const char *input,
                             RunOrder order, std::string &error_text)
{
    Response &response = request.context.response;
    const int request_status = response.status;
    int failed_status = request_status;
    int unavailable_attempts = 0;
    for (int attempt = 1; attempt <= request.record.fails; attempt++) {
        if (!response.status_sent())
            response.status = request_status;
        std::string attempt_text;
        AttemptOutcome outcome = attempt_run(request, program, input, order, attempt, attempt_text);
        count_attempt(request, outcome);
        if (outcome == AttemptOutcome::completed) {
            if (unavailable_attempts > 0)
                log_format("Database program %s started at attempt %d of %d; the attempts before it: %s",
                           request.commands.program_name().c_str(), attempt, request.record.fails, error_text.c_str());
            return true;
        }
        if (!attempt_text.empty()) // the failure shows the last reason any attempt gave
            error_text = attempt_text;
        if (response.status != request_status)
            failed_status = response.status;
        bool again = attempt < request.record.fails && retry_attempt(outcome, request.context.request.method);
        if (!unavailable(outcome, response))
            log_failed_attempt(request, attempt, outcome, attempt_text, again);
        else
            unavailable_attempts++;
        if (!again)
            break;
    }
    if (!response.status_sent())
        response.status = failed_status;
    if (!response.status_sent() && response.status == 503)
        response.retry_after = std::to_string(retry_after_seconds);
    if (unavailable_attempts > 0)
        error_text = format_text("%s (%d %s)", error_text.c_str(), unavailable_attempts,
                                 unavailable_attempts == 1 ? "attempt" : "attempts");
    return false;
}

static void log_executable_command(const DatabaseRequest &request, const RunCommand &run)
{
    log_message("Actual executable command:");
    log_message(request.commands.command_for_log(request.parameters.for_log(), run));
}

Outcome run_database_request(const DatabaseRequest &request)
{
    const PlatformRecord &record = request.record;
    bool variable = record.var_mode.variable();
    int count = count_chunks(request);
    std::string input = variable ? variable_input(request, count) : "";
    RunCommand run{{1, count},
                   variable ? ChunkSource::standard_input : ChunkSource::parameter_chunk,
                   variable && record.var_mode.command_line_first() ? CommandLine::without : CommandLine::with,
                   CommandForm::shell};
    for (run.at.seq = 1; run.at.seq <= count; run.at.seq++) {
        std::string error_text;
        RunProgram program(request.commands.executable_command(request.parameters.text(), run));
        if (log_debugging())
            log_executable_command(request, run);
        RunOrder order = run.at.seq == count || variable ? RunOrder::last : RunOrder::earlier;
        if (!run_with_retries(request, program, variable ? input.c_str() : nullptr, order, error_text))
            return report_failure(request.context, error_text);
        if (variable)
            break;
    }
    return Outcome::done();
}

// --- OpenInsight ---------------------------------------------------------------

// An engine that did not accept the command may have run it: the retry
// policy of the program runs applies.
static bool run_command_with_retries(const DatabaseRequest &request, int socket, const std::string &command,
                                     std::optional<std::string_view> shown, std::string &error_text)
{
    ClientAnswer answer{request.context.response, request.context.client};
    for (int attempt = 1; attempt <= request.record.fails; attempt++) {
        // The log and the page keep the engine call's old name, oe_exec,
        // which administrators and their tools know.
        log_debug("Calling oe_exec\n");
        // An empty command (no template) never reaches the engine.
        bool accepted = !command.empty() && run_engine_command(socket, command, request.record, shown, answer);
        log_debug("oe_exec is complete");
        if (accepted) {
            count_attempt(request, AttemptOutcome::completed);
            return true;
        }
        error_text = module_text(connector_module_name, ": oe_exec failed!");
        AttemptOutcome outcome = command.empty()                          ? AttemptOutcome::not_started
                                 : request.context.response.status_sent() ? AttemptOutcome::answer_started
                                                                          : AttemptOutcome::failed;
        count_attempt(request, outcome);
        bool again = attempt < request.record.fails && retry_attempt(outcome, request.context.request.method);
        log_failed_attempt(request, attempt, outcome, error_text, again);
        if (!again)
            break;
    }
    return false;
}

static bool run_engine_commands(const DatabaseRequest &request, int socket, int count, std::string &error_text)
{
    RunCommand run{{1, count}, ChunkSource::parameter_chunk, CommandLine::with, CommandForm::plain};
    for (run.at.seq = 1; run.at.seq <= count; run.at.seq++) {
        error_text.clear();
        std::string command = request.commands.executable_command(request.parameters.text(), run);
        std::optional<std::string> shown;
        if (log_debugging())
            shown = request.commands.command_for_log(request.parameters.for_log(), run);
        if (!run_command_with_retries(request, socket, command, shown, error_text))
            return false;
    }
    return true;
}

// Connects and logs in once, sends each chunk's command, and sends the
// disconnect once after the last chunk (or the first that failed), so no
// command ever follows it on the connection.
Outcome run_openinsight_request(const DatabaseRequest &request)
{
    const PlatformRecord &record = request.record;
    int count = count_chunks(request);
    log_debug_format("%s Creating new socket request to %s:%i", module_text(connector_module_name).c_str(),
                     record.host_name.c_str(), record.port);
    int socket = connect_to_engine(record.host_name, record.port, record.timeout_seconds);
    if (socket < 0)
        return connector_failure(request.context,
                                 format_text("%s OI Socket connection failed to %s",
                                             module_text(connector_module_name).c_str(), record.host_name.c_str()));
    if (!log_in_to_engine(socket, record)) {
        close(socket);
        return connector_failure(request.context,
                                 format_text("%s OI Server login failed to log in as '%s'.",
                                             module_text(connector_module_name).c_str(), record.username.c_str()));
    }
    std::string error_text;
    bool done = run_engine_commands(request, socket, count, error_text);
    log_out_of_engine(socket, record);
    close(socket);
    return done ? Outcome::done() : report_failure(request.context, error_text);
}

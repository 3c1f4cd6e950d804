// SPDX-License-Identifier: Apache-2.0
// The WDB.INIT command: chunks, parameters and the program's answer.
#include "wdb_init.h"

#include "account.h"
#include "base/error_page.h"
#include "base/files.h"
#include "base/text.h"
#include "pieces.h"
#include "program_env.h"
#include "program_log.h"
#include "program_run.h"
#include "wdb_output.h"
#include "wdb_request.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Standard input without its line ends: the parameter values never hold
// a raw CR or LF, since the server encodes control bytes.
static bool read_parameter_lines(std::string &parameters, std::string &error)
{
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        for (size_t i = 0; i < n; i++)
            if (buffer[i] != '\r' && buffer[i] != '\n')
                parameters += buffer[i];
        if (parameters.size() > max_parameter_length) {
            error = "parameters longer than " + std::to_string(max_parameter_length) + " bytes";
            return false;
        }
    }
    return true;
}

// The whole parameter string of the request, once its last chunk is here.
static bool gather_parameters(const WdbRequest &request, std::string &parameters, std::string &error)
{
    if (request.seq == 1 && request.chunk == "%%")
        return read_parameter_lines(parameters, error);
    if (request.cnt > 1)
        return join_pieces(request, parameters, error);
    parameters = request.chunk;
    return true;
}

// In variable mode the connector writes the parameters to standard input,
// and takes a command that ends before reading them for one that could not
// be started: the reason given here would be lost. So the input is read
// before such a request is answered without running a program.
static void drain_variable_input(const std::string &arguments)
{
    if (arguments.ends_with(" %%")) {
        char buffer[65536];
        while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
    }
}

static int refuse(const std::string &arguments, const std::string &error)
{
    drain_variable_input(arguments);
    return emit_wdb_error(error, WdbFailure::refused);
}

// A program that does not exist is the client's mistake, not a failure of
// the database: it is answered as a page of its own with status 404, so
// the connector neither runs it again nor reports a server error. A chunk
// before the last stores nothing, since no program will read it.
static int answer_missing(const std::string &arguments, const WdbRequest &request, bool chunked, std::string &error)
{
    drain_variable_input(arguments);
    if (chunked && request.seq < request.cnt) {
        emit_wdb_end();
        return 0;
    }
    if (chunked) // the program went away after the first chunks were stored
        remove_pieces(request);
    ProgramOutput output;
    output.status = 404;
    output.content_type = "text/html";
    output.body_fd = open_work_file(error);
    // The server's own error page, so that a visitor sees one kind of it.
    const std::string page = error_page_html(404, "The program " + request.program.substr(0, 100) + " does not exist.",
                                             program_reference(request));
    if (output.body_fd < 0 || !write_all(output.body_fd, page) || lseek(output.body_fd, 0, SEEK_SET) != 0) {
        int saved = errno;
        if (output.body_fd >= 0)
            close(output.body_fd);
        return emit_wdb_error(error, lack_of_room(saved) ? WdbFailure::no_room : WdbFailure::not_started);
    }
    emit_wdb_response(output);
    close(output.body_fd);
    return 0;
}

// Whether the connector will not run this chunk again after a failure of
// `kind`: a refusal is never tried again; CXDB_ATTEMPT and CXDB_ATTEMPTS
// tell which attempt this is, and CXDB_RERUN "no" says that a run which
// failed after its program started is not repeated (a request that is
// not idempotent). Without them (a run by hand) a retry may still come,
// and the stale clean-up takes what is left.
static bool final_failure(WdbFailure kind)
{
    if (kind == WdbFailure::refused)
        return true;
    const char *rerun = getenv("CXDB_RERUN");
    bool started = kind == WdbFailure::after_start || kind == WdbFailure::full_after_start;
    if (started && rerun != nullptr && strcmp(rerun, "no") == 0)
        return true;
    const char *attempt = getenv("CXDB_ATTEMPT");
    const char *attempts = getenv("CXDB_ATTEMPTS");
    if (attempt == nullptr || attempts == nullptr)
        return false;
    long number = strtol(attempt, nullptr, 10), limit = strtol(attempts, nullptr, 10);
    return number >= 1 && limit >= 1 && number >= limit;
}

int run_wdb_init(const std::string &arguments)
{
    WdbRequest request;
    std::string error, path;
    if (!parse_wdb_request(arguments, request, error))
        return refuse(arguments, error);
    bool from_input = request.seq == 1 && request.chunk == "%%";
    bool chunked = !from_input && request.cnt > 1;
    // A request's pieces go once it has succeeded or has failed for good;
    // until then a retried chunk needs them.
    auto fail = [&](WdbFailure kind) {
        if (chunked && final_failure(kind))
            remove_pieces(request);
        if (kind == WdbFailure::refused)
            return refuse(arguments, error);
        return emit_wdb_error(error, kind);
    };
    ProgramLookup lookup = find_program(request.program, path, error);
    if (lookup == ProgramLookup::missing)
        return answer_missing(arguments, request, chunked, error);
    if (lookup != ProgramLookup::found)
        return fail(WdbFailure::refused);
    if (chunked && request.seq < request.cnt) {
        if (!piece_fits(request, error))
            return fail(WdbFailure::refused);
        if (!store_piece(request, error))
            return fail(lack_of_room(errno) ? WdbFailure::no_room : WdbFailure::not_started);
        emit_wdb_end();
        return 0;
    }
    std::string parameters;
    std::vector<std::string> env;
    ProgramOutput output;
    if (!gather_parameters(request, parameters, error) || !program_environment(request, parameters, env, error))
        return fail(WdbFailure::refused);
    if (std::optional<WdbFailure> failure = run_account_program(request.program, path, parameters, env, output, error))
        return fail(*failure);
    if (chunked)
        remove_pieces(request);
    emit_wdb_response(output);
    return 0;
}

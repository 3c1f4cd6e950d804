// SPDX-License-Identifier: Apache-2.0
// The database command line and the command of a run.
#include "modules/connector/connector_commands.h"

#include "base/log.h"
#include "base/text.h"

#include <optional>

// The request's values go into the line as they are, never as template
// text, so a program name or parameter that looks like a tag stays
// itself.
std::string CommandBuilder::compose_line(std::string_view parameters, ChunkPosition at, ChunkSource source) const
{
    std::string_view chunk = "%%";
    if (source == ChunkSource::parameter_chunk) {
        long long offset = (long long)record_.max_request * (at.seq - 1);
        offset = offset < 0 ? 0 : offset > (long long)parameters.size() ? (long long)parameters.size() : offset;
        chunk = parameters.substr((size_t)offset, (size_t)record_.max_request);
    }
    std::string line = format_text("WDB.INIT %s %s-%d-%d ", program_.c_str(), unique_id_.c_str(), at.seq, at.count);
    line += chunk;
    return cut(line, max_command_bytes);
}

std::string CommandBuilder::database_command_line(std::string_view parameters, ChunkPosition at,
                                                  ChunkSource source) const
{
    log_debug_format("Creating command line for %s", record_.platform_name.c_str());
    return compose_line(parameters, at, source);
}

// The record's template filled for `line`; nothing when it gives no
// command or cannot be filled safely (the platform layer logs why).
static std::optional<std::string> fill_template(const PlatformRecord &record, const std::string &line, CommandForm form)
{
    return form == CommandForm::plain ? build_platform_text(record, line) : build_platform_command(record, line);
}

std::string CommandBuilder::executable_command(std::string_view parameters, const RunCommand &run) const
{
    std::string line = run.line == CommandLine::with ? database_command_line(parameters, run.at, run.source) : "";
    std::optional<std::string> command = fill_template(record_, line, run.form);
    if (!command) {
        log_format("Cannot handle requests for %s", record_.platform_name.c_str());
        return "";
    }
    enter_platform_directory(record_);
    set_platform_environment(record_);
    return *command;
}

std::string CommandBuilder::command_for_log(std::string_view logged_parameters, const RunCommand &run) const
{
    PlatformRecord shown = record_;
    if (!shown.password.empty())
        shown.password = "********";
    CommandBuilder masked(shown, program_, unique_id_);
    std::string line = run.line == CommandLine::with ? masked.compose_line(logged_parameters, run.at, run.source) : "";
    return fill_template(shown, line, run.form).value_or("");
}

// SPDX-License-Identifier: Apache-2.0
// The database command line of a run and the command that runs it (a
// shell command, or the plain text an OpenInsight engine runs), with the
// forms of both that the debug log shows.
#pragma once

#include "platform/platform.h"

#include <string>
#include <string_view>

// The longest command of a run, the database command line within it.
constexpr size_t max_command_bytes = max_platform_command_bytes;

// Whether the database command line carries the run's chunk of the
// parameter string, or "%%" (the parameters come on standard input).
enum class ChunkSource { parameter_chunk, standard_input };
// Whether the template's [DBCMDLINE] gets the database command line.
enum class CommandLine { with, without };
// A shell command (every value quoted for the shell), or the values as
// they are for an OpenInsight engine.
enum class CommandForm { shell, plain };

// Which of the request's runs: `seq` from 1 to `count`.
struct ChunkPosition {
    int seq;
    int count;
};

struct RunCommand {
    ChunkPosition at;
    ChunkSource source;
    CommandLine line;
    CommandForm form;
};

class CommandBuilder {
public:
    // `program`: the resource for the default handler, else
    // handler/resource.
    CommandBuilder(const PlatformRecord &record, std::string program, std::string unique_id)
        : record_(record), program_(std::move(program)), unique_id_(std::move(unique_id))
    {
    }

    const std::string &program_name() const { return program_; }

    // "WDB.INIT <program> <id>-<seq>-<count> <chunk or %%>".
    std::string database_command_line(std::string_view parameters, ChunkPosition at, ChunkSource source) const;

    // The command of one run; then the process is in the platform's
    // directory with its environment. "" when the template gives none
    // (logged).
    std::string executable_command(std::string_view parameters, const RunCommand &run) const;

    // The same command as the log shows it: the password masked, and
    // the parameters as given (masked by the caller). "" when it cannot
    // be made.
    std::string command_for_log(std::string_view logged_parameters, const RunCommand &run) const;

private:
    std::string compose_line(std::string_view parameters, ChunkPosition at, ChunkSource source) const;

    const PlatformRecord &record_;
    std::string program_;
    std::string unique_id_;
};

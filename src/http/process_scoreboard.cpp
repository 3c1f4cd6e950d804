// SPDX-License-Identifier: Apache-2.0
// Opening the process's scoreboard once.
#include "http/process_scoreboard.h"

#include "base/log.h"

#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace {

struct ProcessScoreboard {
    bool tried = false;
    std::unique_ptr<Scoreboard> scoreboard;
    std::string error;
};

// An installation without the file's directory keeps no logs there: its
// every process would log the same line, so it is said only when the
// metrics are asked for.
bool directory_missing(const std::string &path)
{
    const size_t slash = path.rfind('/');
    struct stat status;
    return slash != std::string::npos && stat(path.substr(0, slash).c_str(), &status) != 0 && errno == ENOENT;
}

ProcessScoreboard &process_state()
{
    static ProcessScoreboard state;
    return state;
}

} // namespace

Scoreboard *process_scoreboard(const std::string &path)
{
    ProcessScoreboard &state = process_state();
    if (!state.tried) {
        state.tried = true;
        state.scoreboard = Scoreboard::open(path, state.error);
        if (!state.scoreboard && !directory_missing(path))
            log_message("The metrics scoreboard cannot be opened, this process counts nothing: " + state.error);
    }
    return state.scoreboard.get();
}

const std::string &process_scoreboard_error()
{
    return process_state().error;
}

void forget_process_scoreboard()
{
    process_state() = ProcessScoreboard{};
}

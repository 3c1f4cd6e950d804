// SPDX-License-Identifier: Apache-2.0
// Opening the process's scoreboard once.
#include "http/process_scoreboard.h"

#include "base/log.h"

#include <memory>

namespace {

struct ProcessScoreboard {
    bool tried = false;
    std::unique_ptr<Scoreboard> scoreboard;
};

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
        std::string error;
        state.scoreboard = Scoreboard::open(path, error);
        if (!state.scoreboard)
            log_message("The metrics scoreboard cannot be opened, this process counts nothing: " + error);
    }
    return state.scoreboard.get();
}

void forget_process_scoreboard()
{
    process_state() = ProcessScoreboard{};
}

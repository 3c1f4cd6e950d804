// SPDX-License-Identifier: Apache-2.0
// The process's one scoreboard: opened when the first figure is counted
// (a process that counts nothing never touches the file) and kept open for
// the requests the process serves after it. A scoreboard that cannot be
// opened is logged once (unless the installation has no directory for
// it) and counts nothing: the metrics are never a
// reason for a request to fail.
#pragma once

#include "http/metrics_scoreboard.h"

#include <string>

// The scoreboard at `path`; the first call's path stands for the process.
// Null when it could not be opened.
Scoreboard *process_scoreboard(const std::string &path);

// Why the scoreboard could not be opened; "" when it was.
const std::string &process_scoreboard_error();

// Forgets the scoreboard (the file is opened again at the next call); for
// the tests.
void forget_process_scoreboard();

// SPDX-License-Identifier: Apache-2.0
// WDB.INIT: one run of a web request. A chunk before the last is stored
// and answered with the end line alone; the last chunk (or the only one)
// joins the stored ones and runs the program. Parameters that stand as
// "%%" in the first chunk come from standard input instead, as lines
// whose line ends are dropped (the connector's variable mode).
#pragma once

#include <string>

// `arguments` is the command line after "WDB.INIT "; returns the exit status.
int run_wdb_init(const std::string &arguments);

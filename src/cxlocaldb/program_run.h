// SPDX-License-Identifier: Apache-2.0
// Running an account program the way a web server runs a CGI script: the
// parameter string on its standard input and in its environment, its
// standard output read as headers, a blank line and a body, its standard
// error appended to log/programs.log once it has ended (each line headed
// by the time, the reference and the program, program_log.h), its
// working directory the account.
// The whole answer is taken before any of it is printed, so a program that
// fails part-way is reported as failed instead of half relayed.
#pragma once

#include "wdb_output.h"

#include <string>
#include <vector>

#include <optional>

// Nothing when the program answered; else the kind of failure, with the
// reason in `error`: a program that could not be started for want of
// resources (a spool file, a process) may be tried again; one whose
// answer is not a header block would answer the same way again.
std::optional<WdbFailure> run_account_program(const std::string &name, const std::string &path,
                                              const std::string &parameters, const std::vector<std::string> &env,
                                              ProgramOutput &output, std::string &error);

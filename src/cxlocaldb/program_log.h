// SPDX-License-Identifier: Apache-2.0
// log/programs.log: what the account's programs write to standard error,
// each line headed by the time the run ended, the request's reference and
// the program's name, so that a line is found from the reference on the
// visitor's error page or in the server's logs:
//
//   Dec 05 13:05:00  Ref(17012345670424711) shop/ORDERS - the program's line
//
// A run's lines are appended in one write, so the lines of programs that
// run at once never interleave.
#pragma once

#include "wdb_request.h"

#include <string>
#include <vector>

// The most of one run's standard error that is kept; the rest is noted.
constexpr size_t max_program_log_bytes = 1u << 20;

// The server's reference for the request (CXDB_REQUEST_ID) when it is
// one; else (a run by hand) the request's identifier.
std::string program_reference(const WdbRequest &request);

// The reference a program was given in its environment `env`; "" for none.
std::string reference_in(const std::vector<std::string> &env);

// Appends the lines the program wrote into `spool` (read from its start).
void copy_program_log(int spool, const std::string &program, const std::string &reference);

// SPDX-License-Identifier: Apache-2.0
// The request's reference: a short id made once when a request starts,
// unique among the requests of one host (the time to the millisecond and
// the process id). It is shown to the visitor on an error page and written
// into every process-log line, the access log line and the environment of
// the database programs, so that one request can be followed through all
// of them. The connector also keys the request's chunks by it, so it is
// decimal digits only.
#pragma once

#include <string>

// seconds, milliseconds (three digits, zero-padded) and the process id,
// run together.
std::string format_unique_id(int seconds, int milliseconds, int pid);

// Makes this process's reference from the clock and the process id; the
// first call makes it, later calls keep it.
const std::string &start_request_reference();

// A new reference for the next request on a kept connection, at least a
// millisecond after the one before.
const std::string &next_request_reference();

// The reference; empty before start_request_reference (a sub-mode, a
// tool, the database program run by hand).
const std::string &request_reference();

// SPDX-License-Identifier: Apache-2.0
// What cxlocaldb prints for the connector in the WDB line protocol: the
// error line, the end line alone (a stored chunk), and a program's answer
// wrapped in the start and end lines.
#pragma once

#include <string>
#include <vector>

// A program's answer: its headers and its body, spooled to a file.
struct ProgramOutput {
    int status = 0; // from a "Status:" header; 0 when it gave none
    std::string content_type;
    std::vector<std::string> headers; // the other header lines, without line ends
    int body_fd = -1;                 // positioned at the start of the body
};

// What a failure says about another attempt, which the connector reads
// from an "X-CXDB-FAILURE:" line before the error line: `refused`, a
// retry would fail the same way; `not_started`, no program ran, so any
// request may be tried again; `after_start`, the program ran and may
// have done its work (no line: the connector's own rule applies);
// `no_room`, no program ran for want of processes, memory or space in
// work/: not started, and "X-CXDB-STATUS: 503" asks for the request
// again later; `full_after_start`, the program ran but work/ filled up
// meanwhile, so its answer may be cut: 503 too, marked "after-start"
// so that only a request that may run twice is tried again.
enum class WdbFailure { refused, not_started, no_room, after_start, full_after_start };

// Whether a failure with `error_number` is a want of room on the machine
// (processes, memory, disk space) that may pass by itself.
bool lack_of_room(int error_number);

// Prints "500 ERROR <message>" as one line, after the mark of `kind`;
// returns 1, the failing exit status.
int emit_wdb_error(const std::string &message, WdbFailure kind);

void emit_wdb_end();

// Prints the status line (before the start line, where the connector reads
// it whether or not its content-type line opens the answer), the start
// line, the headers with "Content-type:" first, a blank line, the body and
// the end line. A body that does not end in a line feed gets one, since
// the connector relays whole lines only; NUL bytes, which it drops, are
// left out; a line the connector would read as the start or end line gets
// a space before its line end.
void emit_wdb_response(const ProgramOutput &output);

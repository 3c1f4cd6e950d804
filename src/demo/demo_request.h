// SPDX-License-Identifier: Apache-2.0
// The request as the LOCAL platform hands it to the demo's programs: the
// page asked for, the client's fields (CX_PARAM_<name>), the method and
// the headers the server saw, and where the application keeps its data.
#pragma once

#include <string>

// A form field or query variable, decoded; "" when the client sent none.
std::string request_field(const char *name);

// The method as the server itself reported it (not the client's fields).
std::string request_method();

// False when the parameter string was too large to reach the environment
// whole; the pages then refuse the request instead of misreading it.
bool request_complete();

// False for a form that a page of another site sent: an Origin or Referer
// header, when the client sent one, must name the host of the Host header
// (the text between "://" and the path, port included, ignoring case).
// A refusal is logged on standard error (the account's log/programs.log).
// The Origin header reaches the program only where the handler's
// extraHeaders names it.
bool sent_from_own_site();

// The path the pages' links start with: "/" and the handler the server
// served this request for, and "/".
std::string handler_path();

// data/<handler>/ of the account, for the handler directory that holds the
// running program (`program_path` is the path it was started by).
std::string data_directory(const std::string &program_path);

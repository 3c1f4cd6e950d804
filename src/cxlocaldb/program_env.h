// SPDX-License-Identifier: Apache-2.0
// The environment a program runs with: the inherited one, less every
// variable a request could be mistaken for, plus the request's own.
//
//   CX_ACCOUNT, CX_PROGRAM, CX_REQUEST_ID   the account, program name, request identifier
//   CXDB_REQUEST_ID                         the server's reference for the request (its
//                                           error pages and logs show it); the request
//                                           identifier when cxlocaldb runs by hand
//   CX_PARAMS                               the parameter string as received
//   QUERY_STRING                            its part before the server's own pairs (the URL's query)
//   REQUEST_METHOD, REMOTE_ADDR, PATH_INFO, ... and HTTP_*
//                                           the server's own pairs, decoded, under their names
//   CX_PARAM_<name>                         every pair, decoded; bytes of the name other than
//                                           letters, digits and "_" become "_"; the first pair
//                                           of a name wins
//
// The server's own pairs are those from its RUZEZAZOD_MODULE pair to its
// INSTALL_PATH pair and the header pairs right after it, unless a form
// body follows them (its fields could pass for header pairs). A client could
// write such pairs into its query string or form; a parameter string
// holding RUZEZAZOD_MODULE more than once is refused, so that those
// variables can always be trusted. HTTP_PROXY is never set from a request.
// A value longer than max_variable_length is left out (the program reads
// the parameter string from its standard input then).
#pragma once

#include "wdb_request.h"

#include <string>
#include <vector>

constexpr size_t max_variable_length = 65536;

bool program_environment(const WdbRequest &request, const std::string &parameters, std::vector<std::string> &env,
                         std::string &error);

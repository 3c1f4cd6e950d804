// SPDX-License-Identifier: Apache-2.0
// One WDB.INIT command as the connector sends it:
//   WDB.INIT <program> <id>-<seq>-<cnt> <parameters>
// and the account program it names.
#pragma once

#include <cstddef>
#include <string>

// The joined parameters of one request may not pass this size.
constexpr size_t max_parameter_length = 8u << 20;
constexpr long max_chunk_count = 65536;

struct WdbRequest {
    std::string program; // "RESOURCE" or "handler/RESOURCE"
    std::string id;      // the request identifier
    long seq = 0;        // this chunk's number, 1 to cnt
    long cnt = 0;        // the request's chunk count
    std::string chunk;   // this run's parameters; "%%" for standard input
};

// `arguments` is the command line after "WDB.INIT ".
bool parse_wdb_request(const std::string &arguments, WdbRequest &request, std::string &error);

enum class ProgramLookup { found, missing, refused };

// The program's file under programs/; the handler directory is matched
// ignoring letter case when no directory has its exact name, as the
// server matches handler names. `error` says why it is missing or refused.
ProgramLookup find_program(const std::string &name, std::string &path, std::string &error);

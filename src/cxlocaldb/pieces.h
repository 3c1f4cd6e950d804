// SPDX-License-Identifier: Apache-2.0
// The chunks of a request that came in several runs, kept in the
// account's work/ directory until its last chunk comes. A piece is keyed
// by the request identifier, the chunk count, its number and the program,
// and is created by an atomic rename, so concurrent requests never see
// each other's pieces nor a half-written one, and a repeated run simply
// replaces its piece.
#pragma once

#include "wdb_request.h"

#include <string>

// The pieces of one request hold at most this many bytes in all: as a
// piece may hold no more than its share of it, a request whose chunks
// would pass it is refused at its first one, before anything is stored.
constexpr size_t max_stored_request_bytes = max_parameter_length;

// Whether a chunk before the last keeps within its share of that limit.
bool piece_fits(const WdbRequest &request, std::string &error);

bool store_piece(const WdbRequest &request, std::string &error);

// The parameters of chunks 1 to cnt-1, joined, followed by this chunk.
bool join_pieces(const WdbRequest &request, std::string &parameters, std::string &error);

void remove_pieces(const WdbRequest &request);

// Work files left behind by requests that never finished (a crash, a run
// ended by the connector, a run by hand) are removed once they are this
// old, by every run of cxlocaldb.
constexpr int stale_work_seconds = 600;
void remove_stale_work_files();

// SPDX-License-Identifier: Apache-2.0
// A request body sent in chunks (Transfer-Encoding: chunked), decoded as
// it is read from the client stream, within the same size limit a module
// sets for a body of announced length.
#pragma once

#include <cstddef>
#include <string>

class ClientStream;

// The longest chunk-size line and trailer line, line end included, and the
// most trailer lines read (trailers are read and dropped).
constexpr size_t max_chunk_line_bytes = 1023;
constexpr int max_trailer_lines = 100;

enum class ChunkedRead {
    complete,   // the last chunk and the trailers were read
    too_large,  // the chunks announce more than the limit: nothing more is read
    malformed,  // a size line, a chunk's end or a trailer is not what it must be
    incomplete, // the client stopped sending (or its deadline passed)
};

// Appends the decoded body to `body` (cleared first), at most `max_bytes`.
ChunkedRead read_chunked_body(ClientStream &client, size_t max_bytes, std::string &body);

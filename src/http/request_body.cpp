// SPDX-License-Identifier: Apache-2.0
// Decoding a chunked request body: size lines in hexadecimal (extensions
// ignored), each chunk followed by its line end, the last chunk of size
// 0, then trailer lines up to a blank line.
#include "http/request_body.h"

#include "base/text.h"
#include "http/client_stream.h"

#include <optional>

namespace {

enum class LineGot { line, too_long, end_of_input };

LineGot read_chunk_line(ClientStream &client, std::string &line)
{
    size_t count = client.read_line(line, max_chunk_line_bytes);
    if (count == 0)
        return LineGot::end_of_input;
    if (line.back() != '\n')
        return count == max_chunk_line_bytes ? LineGot::too_long : LineGot::end_of_input;
    return LineGot::line;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The chunk size of a size line: hexadecimal digits, then nothing or an
// extension after ";". A size past `limit` is reported as limit + 1.
std::optional<size_t> chunk_size(std::string_view line, size_t limit)
{
    std::string_view text = without_line_end(line);
    size_t size = 0, digits = 0;
    for (; digits < text.size() && hex_value(text[digits]) >= 0; digits++) {
        size = size * 16 + (size_t)hex_value(text[digits]);
        if (size > limit)
            size = limit + 1; // stays there: no overflow however many digits follow
    }
    if (digits == 0 || (digits < text.size() && text[digits] != ';'))
        return std::nullopt;
    return size;
}

bool read_exactly(ClientStream &client, std::string &body, size_t size)
{
    size_t start = body.size();
    body.resize(start + size);
    for (size_t got = 0; got < size;) {
        long n = client.read(body.data() + start + got, size - got);
        if (n <= 0) {
            body.resize(start + got);
            return false;
        }
        got += (size_t)n;
    }
    return true;
}

ChunkedRead read_trailers(ClientStream &client)
{
    std::string line;
    for (int lines = 0; lines <= max_trailer_lines; lines++) {
        LineGot got = read_chunk_line(client, line);
        if (got == LineGot::end_of_input)
            return ChunkedRead::incomplete;
        if (got == LineGot::too_long)
            return ChunkedRead::malformed;
        if (line == "\r\n" || line == "\n") {
            client.end_of_chunked_body();
            return ChunkedRead::complete;
        }
    }
    return ChunkedRead::malformed;
}

} // namespace

ChunkedRead read_chunked_body(ClientStream &client, size_t max_bytes, std::string &body)
{
    body.clear();
    std::string line;
    for (;;) {
        LineGot got = read_chunk_line(client, line);
        if (got != LineGot::line)
            return got == LineGot::too_long ? ChunkedRead::malformed : ChunkedRead::incomplete;
        std::optional<size_t> size = chunk_size(line, max_bytes - body.size());
        if (!size)
            return ChunkedRead::malformed;
        if (*size > max_bytes - body.size())
            return ChunkedRead::too_large;
        if (*size == 0)
            return read_trailers(client);
        if (!read_exactly(client, body, *size))
            return ChunkedRead::incomplete;
        got = read_chunk_line(client, line);
        if (got != LineGot::line)
            return got == LineGot::too_long ? ChunkedRead::malformed : ChunkedRead::incomplete;
        if (line != "\r\n" && line != "\n")
            return ChunkedRead::malformed;
    }
}

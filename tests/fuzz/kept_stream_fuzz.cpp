// SPDX-License-Identifier: Apache-2.0
// Fuzzes a kept connection's stream of requests: the requests are read in
// turn as the entry routine reads them (request line, header block, the
// body's framing, a module that reads the body or not, the unread rest
// drained) for as long as the connection may carry another.
//
// The input is segments separated by the bytes 00 FF, one per request:
// its first byte chooses the framing (a Content-Length, chunks of a size
// it gives, or no body) and whether the module reads the body; up to its
// first 00 byte come header lines, then the body. The harness writes each
// request's line itself, with a target that names the request's place
// and a token the input cannot know (a hash of the whole input), and adds
// the framing header of the body it encodes. Oracles: once a request has
// been read and its body drained and the connection kept, the next line
// read is the next request's own line, never bytes of a body; a body read
// by the module is the body sent; after the last request nothing is left.
#include "fuzz_support.h"
#include "http/client_stream.h"
#include "http/request_body.h"
#include "request_scope.h"
#include "server/handler.h"
#include "server/kept_connection.h"

#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    return 0;
}

namespace {

enum class Framing { length, chunked, none };

struct Segment {
    Framing framing;
    size_t chunk_size; // 0: the body in one chunk
    bool module_reads_body;
    std::string head_lines; // each ending in CR LF, none empty
    std::string body;
};

const std::string_view separator("\x00\xff", 2);

// Header lines as a client would send them: every line given ends in CR LF
// and empty ones are left out, so the block ends where the harness ends it.
std::string header_lines(std::string_view text)
{
    std::string lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.find('\r') == std::string_view::npos)
            lines.append(line).append("\r\n");
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::vector<Segment> segments(std::string_view input)
{
    std::vector<Segment> list;
    while (!input.empty()) {
        size_t end = input.find(separator);
        std::string_view part = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + separator.size());
        if (part.empty())
            continue;
        unsigned char flags = (unsigned char)part[0];
        part.remove_prefix(1);
        size_t zero = part.find('\0');
        Segment segment{(flags & 3) == 0   ? Framing::length
                        : (flags & 3) == 3 ? Framing::none
                                           : Framing::chunked,
                        (size_t)(flags >> 4), (flags & 4) != 0, header_lines(part.substr(0, zero)), ""};
        if (zero != std::string_view::npos && segment.framing != Framing::none)
            segment.body = std::string(part.substr(zero + 1));
        list.push_back(std::move(segment));
    }
    return list;
}

std::string chunked(const std::string &body, size_t chunk_size)
{
    std::string encoded;
    for (size_t at = 0; at < body.size();) {
        size_t size = chunk_size == 0 ? body.size() : std::min(chunk_size, body.size() - at);
        char line[32];
        snprintf(line, sizeof line, "%zx\r\n", size);
        encoded.append(line).append(body, at, size).append("\r\n");
        at += size;
    }
    return encoded + "0\r\n\r\n";
}

std::string target(size_t index, const std::string &token)
{
    return "/r" + std::to_string(index) + "-" + token;
}

std::string request_text(const Segment &segment, size_t index, const std::string &token)
{
    std::string text = (segment.body.empty() ? "GET " : "POST ") + target(index, token) + " HTTP/1.1\r\nHost: fuzz\r\n";
    text += segment.head_lines;
    if (segment.framing == Framing::chunked)
        return text + "Transfer-Encoding: chunked\r\n\r\n" + chunked(segment.body, segment.chunk_size);
    return text + "Content-Length: " + std::to_string(segment.body.size()) + "\r\n\r\n" + segment.body;
}

// FNV-1a of the input: a target token that no input can spell for itself.
std::string token_of(const uint8_t *data, size_t size)
{
    unsigned long long hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 1099511628211ull;
    char text[17];
    snprintf(text, sizeof text, "%016llx", hash);
    return text;
}

[[noreturn]] void fault(const char *what, size_t index)
{
    fprintf(stderr, "the stream's request %zu: %s\n", index, what);
    abort();
}

// The module's reading of the whole body, as the connector reads it.
void read_body_as_module(ClientStream &client, const Request &request, const Segment &segment, size_t index)
{
    std::string body;
    if (request.chunked) {
        if (read_chunked_body(client, 1 << 20, body) != ChunkedRead::complete)
            fault("its chunked body was not read whole", index);
    } else {
        body.resize((size_t)request.content_length);
        size_t done = 0;
        while (done < body.size()) {
            long n = client.read(body.data() + done, body.size() - done);
            if (n <= 0)
                fault("its body ended before its Content-Length", index);
            done += (size_t)n;
        }
    }
    if (body != segment.body)
        fault("the body read is not the body sent", index);
}

// One request as the entry routine reads it; true when the connection
// may carry the next.
bool serve_one(Settings &settings, ClientStream &client, const Segment &segment, size_t index, const std::string &token,
               ConnectionState &connection)
{
    connection.requests++;
    RequestScope scope(settings, client);
    Request &request = scope.request;
    // The harness wrote every request line: after a kept request, the next
    // line read is the next request's own.
    if (!read_request_line(client, request).ok() || request.uri != target(index, token))
        fault("the line read is not the request's own line", index);
    derive_handler_and_resource(settings, request);
    if (!read_request_headers(client, request, header_limits(settings), extra_header_names(settings, request.handler))
             .ok())
        return false; // refused: the connection closes
    client.begin_body(request.content_length, request.chunked);
    if (segment.module_reads_body)
        read_body_as_module(client, request, segment, index);
    bool keep = may_keep_connection(settings, request, "", connection.requests);
    client.frame_answer(true, false);
    client.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    bool whole = client.end_answer();
    return keep && whole && drain_unread_body(client);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ProcessLogOracle log_oracle;
    if (size > 200000)
        return 0;
    std::vector<Segment> requests = segments(std::string_view((const char *)data, size));
    if (requests.empty())
        return 0;
    const std::string token = token_of(data, size);
    std::string stream;
    for (size_t i = 0; i < requests.size(); i++)
        stream += request_text(requests[i], i, token);

    Settings settings = fuzz::fresh_settings(fuzz::scratch_directory());
    settings.keep_alive = true;
    settings.keep_alive_requests = 1000;
    int input = fuzz::memory_descriptor(stream.data(), stream.size());
    ClientStream client(input, 1);
    ConnectionState connection;
    size_t index = 0;
    while (serve_one(settings, client, requests[index], index, token, connection)) {
        bool more = client.await_next_request(1000); // a memory file is ready at once, its end too
        if (++index == requests.size()) {
            if (more)
                fault("bytes are left after the last request", index - 1);
            break;
        }
        if (!more)
            fault("the stream ended before the next request", index);
    }
    close(input);
    return 0;
}

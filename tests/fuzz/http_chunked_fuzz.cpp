// SPDX-License-Identifier: Apache-2.0
// Fuzzes the http_request tool's reading of an answer, the chunked body
// above all: the first byte chooses whether a chunked head comes before
// the input, whether the head is copied out (-h) and whether the progress
// line is shown (-s); the rest is what the server sends before it closes
// the connection. Oracle: the body written out is never longer than what
// the server sent.
#include "fuzz_support.h"
#include "tools/http_client.h"

#include <sys/socket.h>

static const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ProcessLogOracle log_oracle;
    if (size < 1 || size > 100000)
        return 0;
    std::string answer = (data[0] & 1 ? chunked_head : "") + std::string((const char *)data + 1, size - 1);

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        abort();
    int buffer = 1 << 20;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (send(ends[1], answer.data(), answer.size(), MSG_NOSIGNAL) != (ssize_t)answer.size())
        abort();
    close(ends[1]);

    OwnedDescriptor output(fuzz::memory_descriptor("", 0));
    OwnedStream output_stream(fdopen(dup(output.get()), "wb"));
    if (!output_stream)
        abort();
    HttpClientOptions options;
    options.copy_head = (data[0] >> 1) & 1;
    options.show_progress = (data[0] >> 2) & 1;
    HttpClient(options).read_response_from(OwnedDescriptor(ends[0]), std::move(output_stream));
    off_t written = lseek(output.get(), 0, SEEK_END);
    if (written > (off_t)answer.size()) {
        fprintf(stderr, "wrote %lld bytes of an answer of %zu\n", (long long)written, answer.size());
        abort();
    }
    return 0;
}

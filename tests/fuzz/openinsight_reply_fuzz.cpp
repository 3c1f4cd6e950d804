// SPDX-License-Identifier: Apache-2.0
// Fuzzes the OpenInsight reply reader: the input is everything the engine
// sends back on a connection (replies as 8-digit lengths and bodies, then
// the end of the connection), read by an execute alone or by a whole
// login, execute, logout exchange; and, as a body, the output relay.
#include "fuzz_support.h"
#include "http/client_stream.h"
#include "http/response.h"
#include "modules/connector/openinsight.h"

#include <sys/socket.h>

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
    PlatformRecord record;
    record.username = "user";
    record.password = "secret";
    record.app_name = "APP";
    record.timeout_seconds = 1;

    fuzz::CapturedOutput captured;
    ClientStream client;
    client.set_head_only(data[0] & 2);
    Response response(client);
    ClientAnswer answer{response, client};
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        abort();
    int buffer = 1 << 20;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (send(ends[1], data + 1, size - 1, MSG_NOSIGNAL) != (ssize_t)(size - 1))
        abort();
    shutdown(ends[1], SHUT_WR);

    if (data[0] & 1) {
        run_engine_command(ends[0], "RUN WDB.INIT prog 1-1-1 a=b", record, std::nullopt, answer);
    } else if (log_in_to_engine(ends[0], record)) {
        run_engine_command(ends[0], "RUN WDB.INIT prog 1-1-1 a=b", record, std::nullopt, answer);
        log_out_of_engine(ends[0], record);
    }
    close(ends[0]);
    close(ends[1]);

    relay_engine_output(std::string_view((const char *)data + 1, size - 1), answer);
    return 0;
}

// Fuzzes the OpenInsight reply reader: the input is everything the engine
// sends back on a connection (replies as 8-digit lengths and bodies, then
// the end of the connection), read by an execute alone or by a whole
// login, execute, logout exchange; and, as a body, the output relay.
#include "fuzz_support.h"
#include "modules/connector/openinsight.h"

#include <sys/socket.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 100000)
        return 0;
    fuzz::fresh_records(fuzz::scratch_directory().c_str());
    PlatformRecord record;
    reset_platform_record(&record);
    copy_bounded(record.username, "user", sizeof record.username);
    copy_bounded(record.password, "secret", sizeof record.password);
    copy_bounded(record.app_name, "APP", sizeof record.app_name);
    record.timeout_seconds = 1;
    copy_bounded(request_info.method, data[0] & 2 ? "HEAD" : "GET", sizeof request_info.method);

    fuzz::CapturedOutput client;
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
        oe_exec(ends[0], "RUN WDB.INIT prog 1-1-1 a=b", &record, nullptr);
    } else if (oi_login(ends[0], &record) == 0) {
        oe_exec(ends[0], "RUN WDB.INIT prog 1-1-1 a=b", &record, nullptr);
        oi_logout(ends[0], &record);
    }
    close(ends[0]);
    close(ends[1]);

    oi_relay_output((const char *)data + 1, (long)(size - 1));
    return 0;
}

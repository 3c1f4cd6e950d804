// SPDX-License-Identifier: Apache-2.0
// Fuzzes the relay of a database program's output: the first byte chooses
// the run (final or not, cTypeIsStart), the rest is what the program
// prints. A content file that the output names is one of three scratch
// files (empty, small, missing), so no run reads a device or the system.
#include "fuzz_support.h"
#include "http/client_stream.h"
#include "http/response.h"
#include "modules/connector/wdb_relay.h"

#include <unistd.h>

static std::string content_directory;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    content_directory = fuzz::scratch_directory();
    fuzz::write_file(content_directory + "/content-0", "");
    fuzz::write_file(content_directory + "/content-1", "<p>content file</p>\n");
    return 0;
}

// Each "X-CXDB-CONTENT-FILE: " line names a scratch file instead.
static std::string confine_content_files(std::string text)
{
    static const std::string key = "X-CXDB-CONTENT-FILE: ";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t start = at + key.size();
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        int choice = start < text.size() ? (unsigned char)text[start] % 3 : 0;
        text.replace(start, end - start, content_directory + "/content-" + std::to_string(choice));
    }
    return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ProcessLogOracle log_oracle;
    if (size < 1)
        return 0;
    PlatformRecord record;
    record.ctype_is_start = data[0] & 1;
    record.timeout_seconds = 1;
    RunOrder order = data[0] & 2 ? RunOrder::last : RunOrder::earlier;
    std::string output = confine_content_files(std::string((const char *)data + 1, size - 1));

    fuzz::CapturedOutput captured;
    ClientStream client;
    client.set_head_only(data[0] & 4);
    Response response(client);
    ClientAnswer answer{response, client};
    int descriptor = fuzz::memory_descriptor(output.data(), output.size());
    if (descriptor < 0)
        abort();
    std::string error_text;
    relay_wdb_output(record, order, descriptor, answer, error_text);
    close(descriptor);
    if (error_text.size() > max_error_text_bytes)
        abort();
    return 0;
}

// Fuzzes the connector's parameter string and command building: request
// values appended in either mode and class, then the database command
// line and the shell, plain and logged commands made from a platform
// template. Oracles: on a command line (not variable mode) no
// shell-special byte of a value stays unencoded; a marker word placed in
// the values stands only in literal text of the shell command; the
// logged commands never show the password.
#include "fuzz_support.h"
#include "modules/connector/connector.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

static const std::string &marker = fuzz::shell_marker;
static const char password_mark = '\x01';

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    return 0;
}

// A value with the marker set into it at a place the input chooses.
static std::string value_with_marker(FuzzedDataProvider &input)
{
    std::string value = input.ConsumeRandomLengthString(200);
    if (input.ConsumeBool())
        value.insert(input.ConsumeIntegralInRange<size_t>(0, value.size()), marker);
    value.erase(std::remove(value.begin(), value.end(), password_mark), value.end());
    return value;
}

static void check_encoded(const char *parameters)
{
    for (const char *p = parameters; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c <= ' ' || c >= 127 || strchr("!\"'#$\\`;<>@|()~{}", c)) {
            fprintf(stderr, "unencoded byte %d at %d of the parameters \"%s\"\n", c, (int)(p - parameters),
                    parameters);
            abort();
        }
    }
}

static void check_command(const char *what, const char *command)
{
    size_t at = fuzz::unquoted_marker(command, marker);
    if (at != std::string::npos) {
        fprintf(stderr, "%s: the marker is shell text at offset %zu of:\n%s\n", what, at, command);
        abort();
    }
}

static void check_masked(const char *what, const char *text)
{
    if (strchr(text, password_mark) != nullptr) {
        fprintf(stderr, "%s shows the password: %s\n", what, text);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    fuzz::fresh_records(fuzz::scratch_directory().c_str());
    RequestInfo &r = request_info;
    copy_bounded(r.handler, value_with_marker(input).c_str(), sizeof r.handler);
    copy_bounded(r.resource, value_with_marker(input).c_str(), sizeof r.resource);
    if (input.ConsumeBool())
        copy_bounded(server_config.default_handler, r.handler, sizeof server_config.default_handler);

    int variable_mode = input.ConsumeBool();
    static const char *const names[] = {"", "a", "HTTP_COOKIE", "REQUEST_METHOD", "x_y"};
    int count = input.ConsumeIntegralInRange(0, 6);
    for (int n = 0; n < count; n++) {
        const char *name = names[input.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)];
        int value_class = input.ConsumeIntegralInRange(0, 2);
        append_query_param(name, value_with_marker(input).c_str(), value_class, variable_mode);
    }
    if (!variable_mode && r.query_string != nullptr) {
        // Names are the server's own and stand as they are.
        std::string values = r.query_string;
        for (const char *name : names)
            if (name[0] != '\0')
                for (size_t at; (at = values.find(std::string(name) + "=")) != std::string::npos;)
                    values.erase(at, strlen(name) + 1);
        check_encoded(values.c_str());
    }

    PlatformRecord record;
    reset_platform_record(&record);
    std::string command_template = input.ConsumeRandomLengthString(400);
    fuzz::strip_marker_byte(command_template);
    std::replace(command_template.begin(), command_template.end(), password_mark, '_');
    copy_bounded(record.command, command_template.c_str(), sizeof record.command);
    char *fields[] = {record.platform_name, record.binary, record.username, record.vme,
                      record.app_name, record.host_name, record.account, record.acct_path};
    for (char *field : fields)
        copy_bounded(field, value_with_marker(input).c_str(), 1024);
    std::string password = std::string(1, password_mark) + input.ConsumeRandomLengthString(40);
    copy_bounded(record.password, password.c_str(), sizeof record.password);
    record.max_request = input.ConsumeIntegralInRange(1, 65536);
    int chunks = input.ConsumeIntegralInRange(1, 50);
    std::string seq = std::to_string(input.ConsumeIntegralInRange(1, chunks));
    std::string cnt = std::to_string(chunks);
    int use_chunk = input.ConsumeBool();
    int with_line = input.ConsumeBool();

    char line[10240];
    build_database_command_line(&record, line, sizeof line, seq.c_str(), cnt.c_str(), use_chunk);
    static char command[10240];
    build_executable_command(&record, command, sizeof command, seq.c_str(), cnt.c_str(), use_chunk, with_line);
    check_command("the shell command", command);
    build_plain_executable_command(&record, command, sizeof command, seq.c_str(), cnt.c_str(), use_chunk, with_line);
    for (int plain = 0; plain <= 1; plain++) {
        executable_command_for_log(&record, command, sizeof command, seq.c_str(), cnt.c_str(), use_chunk, with_line,
                                   plain);
        check_masked("the logged command", command);
        if (!plain)
            check_command("the logged shell command", command);
    }
    return 0;
}

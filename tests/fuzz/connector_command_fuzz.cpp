// SPDX-License-Identifier: Apache-2.0
// Fuzzes the connector's parameter string and command building: request
// values appended in either mode and class, then the database command
// line and the shell, plain and logged commands made from a platform
// template. Oracles: on a command line (not variable mode) no
// shell-special byte of a value stays unencoded; a marker word placed in
// the values stands only in literal text of the shell command; the
// logged commands never show the password.
#include "fuzz_support.h"
#include "modules/connector/connector_commands.h"
#include "modules/connector/connector_parameters.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

static const std::string &marker = fuzz::shell_marker;
// Every password begins with this byte, and values and templates are stripped of it. If it appears
// in a logged command, it can only have come from the password.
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
    // The insert position runs from 0 to size inclusive, so the marker can also go at the very
    // end.
    if (input.ConsumeBool())
        value.insert(input.ConsumeIntegralInRange<size_t>(0, value.size()), marker);
    // Removing the password byte here means check_masked can fail only through the password field.
    value.erase(std::remove(value.begin(), value.end(), password_mark), value.end());
    return value;
}

static void check_encoded(const std::string &parameters)
{
    for (size_t at = 0; at < parameters.size(); at++) {
        unsigned char c = (unsigned char)parameters[at];
        // Only printable ASCII outside this shell-special set may stand raw. For example, a value
        // "a;b" must reach the parameters with its ';' encoded.
        if (c <= ' ' || c >= 127 || strchr("!\"'#$\\`;<>@|()~{}", c)) {
            fprintf(stderr, "unencoded byte %d at %zu of the parameters \"%s\"\n", c, at, parameters.c_str());
            abort();
        }
    }
}

static void check_command(const char *what, const std::string &command)
{
    size_t at = fuzz::unquoted_marker(command, marker);
    if (at != std::string::npos) {
        fprintf(stderr, "%s: the marker is shell text at offset %zu of:\n%s\n", what, at, command.c_str());
        abort();
    }
}

static void check_masked(const char *what, const std::string &text)
{
    if (text.find(password_mark) != std::string::npos) {
        fprintf(stderr, "%s shows the password: %s\n", what, text.c_str());
        abort();
    }
}

static ParameterString fuzzed_parameters(FuzzedDataProvider &input)
{
    ParameterMode mode = input.ConsumeBool() ? ParameterMode::variable : ParameterMode::command_line;
    ParameterString parameters(mode);
    static const char *const names[] = {"", "a", "HTTP_COOKIE", "REQUEST_METHOD", "x_y"};
    static const ValueClass classes[] = {ValueClass::fixed, ValueClass::request_property, ValueClass::query_encoded};
    // Zero to six pairs, with names chosen from the list above, including the empty name.
    int count = input.ConsumeIntegralInRange(0, 6);
    for (int n = 0; n < count; n++) {
        const char *name = names[input.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)];
        ValueClass value_class = classes[input.ConsumeIntegralInRange<size_t>(0, std::size(classes) - 1)];
        parameters.append(name, value_with_marker(input), value_class);
    }
    // Only command-line mode is checked; variable-mode values are not required to be encoded.
    if (mode == ParameterMode::command_line) {
        // Names are the server's own and stand as they are.
        std::string values = parameters.text();
        // Each "name=" of a non-empty listed name is deleted, searching from the start each time,
        // so that check_encoded sees only values and separators.
        for (const char *name : names)
            if (name[0] != '\0')
                for (size_t at; (at = values.find(std::string(name) + "=")) != std::string::npos;)
                    values.erase(at, strlen(name) + 1);
        check_encoded(values);
    }
    return parameters;
}

static void fill_record(FuzzedDataProvider &input, PlatformRecord &record)
{
    // The record is reset so that no field carries over from an earlier call.
    record = PlatformRecord{};
    std::string command_template = input.ConsumeRandomLengthString(400);
    // The template loses the marker's first byte and turns the password byte into '_'. The marker
    // can then come only from a value, and the password byte only from the password.
    fuzz::strip_marker_byte(command_template);
    std::replace(command_template.begin(), command_template.end(), password_mark, '_');
    record.command = platform_text(command_template);
    for (std::string *field : {&record.platform_name, &record.binary, &record.username, &record.vme, &record.app_name,
                               &record.host_name, &record.account, &record.acct_path})
        *field = platform_text(value_with_marker(input));
    record.password = platform_text(std::string(1, password_mark) + input.ConsumeRandomLengthString(40));
    // max_request ranges from 1 to 65536. The chunk index below ranges from 1 to the chunk count,
    // which is itself 1 to 50.
    record.max_request = input.ConsumeIntegralInRange(1, 65536);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // When this function returns, the oracle checks the process log for raw control or high bytes
    // and then empties it.
    fuzz::ProcessLogOracle log_oracle;
    FuzzedDataProvider input(data, size);
    std::string handler = value_with_marker(input), resource = value_with_marker(input);
    std::string program = input.ConsumeBool() ? resource : handler + "/" + resource;
    ParameterString parameters = fuzzed_parameters(input);

    PlatformRecord record;
    fill_record(input, record);
    int chunks = input.ConsumeIntegralInRange(1, 50);
    RunCommand run{{input.ConsumeIntegralInRange(1, chunks), chunks},
                   input.ConsumeBool() ? ChunkSource::parameter_chunk : ChunkSource::standard_input,
                   input.ConsumeBool() ? CommandLine::with : CommandLine::without,
                   CommandForm::shell};
    CommandBuilder commands(record, program, "17000000001234");

    // The result is not checked; the call runs for the sanitizers and the log oracle.
    commands.database_command_line(parameters.text(), run.at, run.source);
    check_command("the shell command", commands.executable_command(parameters.text(), run));
    // The plain form's command is built too, but only the shell form's logged text gets the marker
    // check. Both forms' logged text must hide the password.
    for (CommandForm form : {CommandForm::shell, CommandForm::plain}) {
        run.form = form;
        if (form == CommandForm::plain)
            commands.executable_command(parameters.text(), run);
        std::string shown = commands.command_for_log(parameters.for_log(), run);
        check_masked("the logged command", shown);
        if (form == CommandForm::shell)
            check_command("the logged shell command", shown);
    }
    return 0;
}

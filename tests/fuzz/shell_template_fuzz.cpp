// SPDX-License-Identifier: Apache-2.0
// Fuzzes the filling of shell command templates, directly and through the
// platform tags (optional groups and package tags included). Oracle: a
// marker word placed in the values never stands in the produced command
// where the shell would take it as anything but literal text; the
// template itself never holds the marker. Checked by a shell-word
// scanner of its own, so no shell runs per input. A command split into
// words without the shell gives each value of a quoted tag as one whole
// word.
#include "fuzz_support.h"
#include "platform/platform.h"
#include "platform/shell_quote.h"

#include "base/text.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

static const std::string &marker = fuzz::shell_marker;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    return 0;
}

static std::string value_with_marker(FuzzedDataProvider &input)
{
    std::string value = input.ConsumeRandomLengthString(100);
    if (input.ConsumeBool())
        value.insert(input.ConsumeIntegralInRange<size_t>(0, value.size()), marker);
    return value;
}

static void check(const char *what, const std::string &template_text, const char *command)
{
    size_t at = fuzz::unquoted_marker(command, marker);
    if (at == std::string::npos)
        return;
    fprintf(stderr, "%s: template\n%s\nmade the marker shell text at offset %zu of\n%s\n", what, template_text.c_str(),
            at, command);
    abort();
}

// The shape of the shipped platform templates: quoted tags only.
static void check_plain_words(std::span<const ShellValue> values)
{
    const char *shape = "\"/[A]\" -a \"[AB]\" '[B]'";
    FilledText filled = fill_shell_template(shape, values, 65536);
    std::optional<std::vector<std::string>> words = filled.text ? plain_command_words(*filled.text) : std::nullopt;
    std::vector<std::string> expected = {"/" + std::string(up_to_nul(values[0].value)), "-a",
                                         std::string(up_to_nul(values[1].value)),
                                         std::string(up_to_nul(values[2].value))};
    if (words == expected)
        return;
    fprintf(stderr, "plain_command_words of\n%s\ndid not give the values as words\n",
            filled.text.value_or("<none>").c_str());
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ProcessLogOracle log_oracle;
    FuzzedDataProvider input(data, size);
    std::string template_text = input.ConsumeRandomLengthString(600);
    fuzz::strip_marker_byte(template_text);
    size_t max_bytes = input.ConsumeIntegralInRange<size_t>(0, 4095);

    if (input.ConsumeBool()) {
        std::string a = value_with_marker(input), b = value_with_marker(input), c = value_with_marker(input);
        ShellValue values[] = {{"[A]", a}, {"[AB]", b}, {"[B]", c}, {"[N]", ""}};
        FilledText filled = fill_shell_template(template_text, values, max_bytes);
        if (filled.text) {
            check("fill_shell_template", template_text, filled.text->c_str());
            plain_command_words(*filled.text);
        }
        check_plain_words(values);
        return 0;
    }

    PlatformRecord record;
    for (std::string *field : {&record.binary, &record.working_dir, &record.acct_path, &record.username,
                               &record.account, &record.password, &record.vme, &record.app_name, &record.host_name})
        *field = platform_text(value_with_marker(input));
    InstallValues install;
    for (std::string *value :
         {&install.package, &install.dm_username, &install.dm_password, &install.dm_acct_name, &install.dm_acct_pass})
        *value = value_with_marker(input);
    std::string line = value_with_marker(input);
    bool with_package = input.ConsumeBool();
    std::optional<std::string> command = build_platform_shell_command(
        template_text, record, {.install = with_package ? &install : nullptr, .command_line = line});
    if (command)
        check("build_platform_shell_command", template_text, command->c_str());
    return 0;
}

// Fuzzes the filling of shell command templates, directly and through the
// platform tags (optional groups and package tags included). Oracle: a
// marker word placed in the values never stands in the produced command
// where the shell would take it as anything but literal text; the
// template itself never holds the marker. Checked by a shell-word
// scanner of its own, so no shell runs per input.
#include "fuzz_support.h"
#include "platform/platform.h"
#include "platform/shell_quote.h"

#include <fuzzer/FuzzedDataProvider.h>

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
    fprintf(stderr, "%s: template\n%s\nmade the marker shell text at offset %zu of\n%s\n", what,
            template_text.c_str(), at, command);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::string template_text = input.ConsumeRandomLengthString(600);
    fuzz::strip_marker_byte(template_text);
    int out_size = input.ConsumeIntegralInRange(1, 4096);
    std::vector<char> out((size_t)out_size);
    char problem[256];

    if (input.ConsumeBool()) {
        std::string a = value_with_marker(input), b = value_with_marker(input), c = value_with_marker(input);
        ShellValue values[] = {{"[A]", a.c_str()}, {"[AB]", b.c_str()}, {"[B]", c.c_str()}, {"[N]", nullptr}};
        if (fill_shell_template(template_text.c_str(), values, 4, out.data(), out_size, problem, sizeof problem))
            check("fill_shell_template", template_text, out.data());
        return 0;
    }

    PlatformRecord record;
    reset_platform_record(&record);
    char(*fields[])[1024] = {&record.binary, &record.working_dir, &record.acct_path, &record.username, &record.account,
                             &record.password, &record.vme, &record.app_name, &record.host_name};
    for (char(*field)[1024] : fields)
        set_platform_text(*field, value_with_marker(input));
    std::string package = value_with_marker(input), dm_user = value_with_marker(input),
                dm_pass = value_with_marker(input), acct_name = value_with_marker(input),
                acct_pass = value_with_marker(input), line = value_with_marker(input);
    bool with_package = input.ConsumeBool();
    if (build_platform_shell_command(out.data(), out_size, template_text.c_str(), &record,
                                     with_package ? package.c_str() : nullptr, dm_user.c_str(), dm_pass.c_str(),
                                     acct_name.c_str(), acct_pass.c_str(), line.c_str()))
        check("build_platform_shell_command", template_text, out.data());
    return 0;
}

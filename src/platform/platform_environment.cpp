// Preparing the server process for a platform's commands: its environment
// entries and working directory, and starting a command with both.
#include "base/child_process.h"
#include "platform/platform.h"

#include "base/log.h"
#include "base/string_helpers.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <wordexp.h>

int expand_word(const char *text, char *out, int out_size)
{
    if (text == nullptr || out == nullptr || out_size < 1)
        return 0;
    wordexp_t words;
    int result = wordexp(text, &words, WRDE_NOCMD);
    if (result != 0) {
        if (result == WRDE_NOSPACE)
            wordfree(&words);
        return 0;
    }
    copy_bounded(out, words.we_wordc > 0 ? words.we_wordv[0] : "", out_size);
    wordfree(&words);
    return 1;
}

// Longest name of an environment entry that is set.
constexpr size_t max_environment_name_bytes = 63;

// The name is the entry's text before its first "=", its tags filled as
// plain text; the value is shell-style text whose tags stay literal.
static void set_environment_entry(const PlatformRecord *record, std::string_view entry)
{
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals < 1)
        return;
    char name[1024];
    set_platform_text(name, entry.substr(0, equals));
    if (!substitute_platform_tags(name, sizeof name, record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ||
        is_blank(name) || strlen(name) > max_environment_name_bytes || strchr(name, '=') != nullptr)
        return;
    std::string value_template(entry.substr(equals + 1));
    char text[8192], problem[256];
    if (!fill_environment_value(text, sizeof text, value_template.c_str(), record, problem, sizeof problem)) {
        log_format("Cannot set environment variable %s: %s", name, problem);
        return;
    }
    char value[8192];
    bool expanded = expand_word(text, value, sizeof value);
    if (expanded)
        setenv(name, value, 1);
    if (log_debugging()) {
        char shown[8192];
        copy_bounded(shown, expanded ? value : value_template.c_str(), sizeof shown);
        mask_password(shown, sizeof shown, record);
        log_format("Setting environment variable: %s=%s", name, shown);
    }
}

void set_platform_environment(const PlatformRecord *record)
{
    for_each_list_entry(record->env_vars, [record](std::string_view entry) {
        set_environment_entry(record, entry);
        return true;
    });
}

void enter_platform_directory(const PlatformRecord *record)
{
    if (is_blank(record->working_dir))
        return;
    char directory[1024];
    copy_bounded(directory, record->working_dir, sizeof directory);
    if (!substitute_platform_tags(directory, sizeof directory, record, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr)) {
        log_format("set working dir: %s is longer than %d bytes with its tags filled", record->working_dir,
                   (int)sizeof directory - 1);
        return;
    }
    if (chdir(directory) != 0) {
        log_format("set working dir: chdir(\"%s\") failed", directory);
        return;
    }
    log_debug_format("set working dir: chdir(\"%s\") succeeded", directory);
}

FILE *start_platform_command(const PlatformRecord *record, const char *command_line, const char *input)
{
    char command[10240];
    if (!build_platform_command(command, sizeof command, record, command_line))
        return nullptr;
    enter_platform_directory(record);
    set_platform_environment(record);
    return popen2(command, input);
}

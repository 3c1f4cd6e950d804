// SPDX-License-Identifier: Apache-2.0
// Preparing the server process for a platform's commands: its environment
// entries and working directory, and starting a command with both.
#include "base/child_process.h"
#include "platform/platform.h"

#include "base/log.h"
#include "base/request_reference.h"
#include "base/text.h"

#include <cstdlib>
#include <unistd.h>
#include <wordexp.h>

std::optional<std::string> expand_word(const std::string &text)
{
    wordexp_t words;
    int result = wordexp(text.c_str(), &words, WRDE_NOCMD);
    if (result != 0) {
        if (result == WRDE_NOSPACE)
            wordfree(&words);
        return std::nullopt;
    }
    std::string word = words.we_wordc > 0 ? words.we_wordv[0] : "";
    wordfree(&words);
    return word;
}

// Longest name of an environment entry that is set.
constexpr size_t max_environment_name_bytes = 63;

// The entry's name: its text before the first "=", tags filled as plain
// text; none when it is not a name that can be set.
static std::optional<std::string> environment_name(const PlatformRecord &record, std::string_view text)
{
    std::optional<std::string> name = substitute_platform_tags(platform_text(text), record, {});
    if (!name || name->empty() || name->size() > max_environment_name_bytes || name->find('=') != std::string::npos)
        return std::nullopt;
    return name;
}

// The value is shell-style text whose tags stay literal.
static void set_environment_entry(const PlatformRecord &record, std::string_view entry)
{
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals < 1)
        return;
    std::optional<std::string> name = environment_name(record, entry.substr(0, equals));
    if (!name)
        return;
    std::string value_template(up_to_nul(entry.substr(equals + 1)));
    FilledText text = fill_environment_value(value_template, record);
    if (!text.text) {
        log_format("Cannot set environment variable %s: %s", name->c_str(), text.problem.c_str());
        return;
    }
    std::optional<std::string> value = expand_word(*text.text);
    if (value) {
        *value = cut(*value, max_environment_value_bytes);
        setenv(name->c_str(), value->c_str(), 1);
    }
    if (log_debugging()) {
        std::string shown = mask_password(value ? *value : value_template, record);
        log_format("Setting environment variable: %s=%s", name->c_str(),
                   cut(shown, max_environment_value_bytes).c_str());
    }
}

void set_platform_environment(const PlatformRecord &record)
{
    // The request's reference, for the database programs' own logs; set
    // first, so an entry's value or a command template may use
    // $CXDB_REQUEST_ID.
    if (const std::string &reference = request_reference(); !reference.empty())
        setenv("CXDB_REQUEST_ID", reference.c_str(), 1);
    for_each_list_entry(record.env_vars, [&record](std::string_view entry) {
        set_environment_entry(record, entry);
        return true;
    });
}

void enter_platform_directory(const PlatformRecord &record)
{
    if (record.working_dir.empty())
        return;
    std::optional<std::string> directory = substitute_platform_tags(record.working_dir, record, {});
    if (!directory) {
        log_format("set working dir: %s is longer than %zu bytes with its tags filled", record.working_dir.c_str(),
                   max_platform_text_bytes);
        return;
    }
    if (chdir(directory->c_str()) != 0) {
        log_format("set working dir: chdir(\"%s\") failed", directory->c_str());
        return;
    }
    log_debug_format("set working dir: chdir(\"%s\") succeeded", directory->c_str());
}

ChildProcess start_platform_command(const PlatformRecord &record, std::string_view command_line, std::string_view input)
{
    std::optional<std::string> command = build_platform_command(record, command_line);
    if (!command)
        return ChildProcess();
    enter_platform_directory(record);
    set_platform_environment(record);
    return ChildProcess::shell(*command, input);
}

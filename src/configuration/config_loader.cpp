// The configuration file reader. Each file is read line by line with its
// own current section (an included file starts with the empty section and
// the including file resumes its own afterwards). Entries go to
// apply_config_entry; an entry in an undefined section stops the file.
#include "config_loader.h"

#include "config_lists.h"
#include "frontend/log.h"
#include "frontend/response.h"
#include "frontend/server_config.h"
#include "frontend/string_helpers.h"

#include <cstdio>
#include <cstring>
#include <vector>

// A file that includes itself, directly or through others, would otherwise
// be read until the process runs out of descriptors.
static const int max_include_depth = 16;
static int include_depth = 0;

// Trim, strip one pair of enclosing quotes, trim again.
static void clean_text(char *text)
{
    trim(text);
    strip_quotes(text);
    trim(text);
}

void split_config_line(const char *line, char separator, char *left, char *right)
{
    const char *at = strchr(line, separator);
    if (at == nullptr) {
        copy_bounded(left, line, 1024);
        copy_bounded(right, line, 1024);
    } else {
        substring(line, 0, (int)(at - line) - 1, left, 1024);
        copy_bounded(right, at + 1, 1024);
    }
    clean_text(left);
    clean_text(right);
}

static void run_directive(const char *line, const char *section)
{
    char word[1024], argument[1024], path[1024];
    split_config_line(line, ' ', word, argument);
    if (prefix_equal(word, "%import", 7)) {
        to_upper(argument);
        import_section(argument, section);
        return;
    }
    if (prefix_equal(word, "%include_file", 13)) {
        if (argument[0] == '/')
            copy_bounded(path, argument, sizeof path);
        else
            format_bounded(path, sizeof path, "%s/%s", server_config.install_path, argument);
    } else if (prefix_equal(word, "%include_config", 15)) {
        char sub_path[sizeof argument + 7];
        format_bounded(sub_path, sizeof sub_path, "config/%s", argument);
        install_file_path(path, sizeof path, sub_path);
    } else {
        return;
    }
    if (include_depth >= max_include_depth) {
        log_format("Configuration include depth limit (%d) reached; not reading %s", max_include_depth, path);
        return;
    }
    include_depth++;
    load_config(path);
    include_depth--;
}

// Handles one line as read; returns 0 when the load must stop.
static int handle_line(char *line, char *section)
{
    if (strlen(line) < 2)
        return 1;
    strip_newline(line);
    trim(line);
    size_t length = strlen(line);
    if (length >= 2 && line[0] == '[' && line[length - 1] == ']') {
        substring(line, 1, (int)length - 2, section, 1024);
        to_upper(section);
        return 1;
    }
    if (line[0] == ';' || line[0] == '#')
        return 1;
    if (line[0] == '%') {
        run_directive(line, section);
        return 1;
    }
    char key[1024], value[1024];
    split_config_line(line, '=', key, value);
    if (is_blank(key) || key[0] == ';' || key[0] == '#')
        return 1;
    return apply_config_entry(key, value, section);
}

int load_config(const char *path)
{
    char file_path[512];
    copy_bounded(file_path, is_blank(path) ? server_config.config_path : path, sizeof file_path);
    FILE *file = fopen(file_path, "re");
    if (file == nullptr) {
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "Cannot open configuration file %s", file_path);
        log_message(response_info.error_message);
        return 0;
    }
    char line[1024];
    char section[1024] = "";
    int result = 1;
    while (result && fgets(line, sizeof line, file) != nullptr)
        result = handle_line(line, section);
    fclose(file);
    return result;
}

void import_section(const char *source, const char *current)
{
    std::vector<ModuleSetting> &settings = config_lists.module_settings;
    // Only the data records present now are copied: the copies fill the
    // empty tail record and grow the list behind it.
    size_t count = settings.empty() ? 0 : settings.size() - 1;
    for (size_t i = 0; i < count; i++) {
        if (!equal_nocase(settings[i].section.c_str(), source))
            continue;
        ModuleSetting copy = settings[i];
        add_module_setting(current, copy.key.c_str(), copy.value.c_str());
    }
}

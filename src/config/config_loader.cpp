// The configuration file reader. Each file is read line by line with its
// own current section (an included file starts with the empty section and
// the including file resumes its own afterwards). Entries go to
// apply_config_entry; an entry in an undefined section stops the file. A
// line longer than config_line_limit is skipped whole, so that no part of
// it is ever read as a line of its own.
#include "config/config_loader.h"

#include "config/config_lists.h"
#include "base/log.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

// Includes are bounded three ways: a file already being read is not read
// again (a cycle), the chain of includes is at most max_include_depth deep,
// and one load reads at most max_config_loads files in all, so that files
// that include others more than once cannot multiply the work.
static const int max_include_depth = 16;

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
};

// The files being read, outermost first, and the count of this load.
struct LoadState {
    std::vector<FileId> open;
    int loads = 0;
    bool limit_logged = false;
    int imported = 0;
    bool import_limit_logged = false;
};

} // namespace

static LoadState load_state;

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
    if ((int)load_state.open.size() > max_include_depth) {
        log_format("Configuration include depth limit (%d) reached; not reading %s", max_include_depth, path);
        return;
    }
    if (load_state.loads >= max_config_loads) {
        if (!load_state.limit_logged)
            log_format("Configuration include limit (%d files) reached; not reading %s nor any further include",
                       max_config_loads, path);
        load_state.limit_logged = true;
        return;
    }
    load_config(path);
}

// Handles one line without its line ending; returns 0 when the load must
// stop.
static int handle_line(char *line, char *section)
{
    trim(line);
    size_t length = strlen(line);
    if (length == 0)
        return 1;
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

// The next line into `line` (config_line_limit + 1 bytes) without its line
// ending: 1 for a line, -1 for a line longer than config_line_limit (the
// whole of it read past), 0 at end of file.
static int read_config_line(FILE *file, char *line)
{
    int length = 0;
    bool over = false;
    int c;
    // The file is this process's alone: no stream locking per byte.
    while ((c = getc_unlocked(file)) != EOF && c != '\n') {
        if (length < config_line_limit + 1)
            line[length++] = (char)c;
        else
            over = true;
    }
    if (c == EOF && length == 0 && !over)
        return 0;
    if (c == EOF && length < 2 && !over)
        length = 0; // fewer than 2 bytes as read: an empty line
    if (length > 0 && line[length - 1] == '\r')
        length--;
    over = over || length > config_line_limit;
    line[over ? 0 : length] = '\0';
    return over ? -1 : 1;
}

// Reads one file that is not yet being read.
static int read_config_file(FILE *file, const char *file_path)
{
    char line[config_line_limit + 2];
    char section[1024] = "";
    int result = 1;
    int number = 0;
    for (int got; result && (got = read_config_line(file, line)) != 0;) {
        number++;
        if (got < 0)
            log_format("Configuration line %d of %s is longer than %d bytes; skipped", number, file_path,
                       config_line_limit);
        else
            result = handle_line(line, section);
    }
    return result;
}

int load_config(const char *path)
{
    char file_path[512];
    copy_bounded(file_path, is_blank(path) ? server_config.config_path : path, sizeof file_path);
    if (load_state.open.empty()) // the outermost file: a new load
        load_state = LoadState{};
    FILE *file = fopen(file_path, "re");
    struct stat status;
    if (file == nullptr || fstat(fileno(file), &status) != 0) {
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "Cannot open configuration file %s", file_path);
        log_message(response_info.error_message);
        if (file != nullptr)
            fclose(file);
        return 0;
    }
    for (const FileId &open : load_state.open) {
        if (open.device == status.st_dev && open.inode == status.st_ino) {
            log_format("Configuration file %s is already being read; not reading it again", file_path);
            fclose(file);
            return 1;
        }
    }
    load_state.loads++;
    load_state.open.push_back({status.st_dev, status.st_ino});
    int result = read_config_file(file, file_path);
    load_state.open.pop_back();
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
        if (load_state.imported >= max_imported_settings) {
            if (!load_state.import_limit_logged)
                log_format("Configuration import limit (%d settings) reached; not copying [%s] into [%s] nor any "
                           "further import",
                           max_imported_settings, source, current);
            load_state.import_limit_logged = true;
            return;
        }
        load_state.imported++;
        ModuleSetting copy = settings[i];
        add_module_setting(current, copy.key.c_str(), copy.value.c_str());
    }
}

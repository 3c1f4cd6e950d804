// SPDX-License-Identifier: Apache-2.0
// The configuration file reader. Each file is read line by line with its
// own current section (an included file starts with the empty section and
// the including file resumes its own afterwards). Entries go to
// Settings::apply_entry; an entry in an undefined section stops the file.
// A line longer than config_line_limit is skipped whole, so that no part
// of it is ever read as a line of its own. A line is taken up to its
// first NUL byte.
#include "config/config_loader.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "config/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Includes are bounded three ways: a file already being read is not read
// again (a cycle), the chain of includes is at most max_include_depth deep,
// and one load reads at most max_config_loads files in all, so that files
// that include others more than once cannot multiply the work.
static const size_t max_include_depth = 16;

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
};

// One load: the files being read, outermost first, and its counts.
struct Load {
    Settings &settings;
    std::vector<FileId> open;
    int files = 0;
    bool file_limit_logged = false;
    int imported = 0;
    bool import_limit_logged = false;
};

// The lines of one file's text; each is handed out where it lies.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    enum class Got { line, too_long, end };
    // The next line without its line ending.
    Got next(std::string_view &line);

private:
    std::string_view text_;
    size_t start_ = 0;
};

LineReader::Got LineReader::next(std::string_view &line)
{
    if (start_ >= text_.size())
        return Got::end;
    size_t newline = text_.find('\n', start_);
    size_t end = newline == std::string_view::npos ? text_.size() : newline;
    line = text_.substr(start_, end - start_);
    start_ = newline == std::string_view::npos ? end : end + 1;
    if (newline == std::string_view::npos && line.size() < 2)
        line = {}; // a last line of one byte reads as an empty line
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > config_line_limit)
        return Got::too_long;
    line = line.substr(0, line.find('\0'));
    return Got::line;
}

// split_config_line without copies: the parts lie in `line`.
std::pair<std::string_view, std::string_view> split_config_view(std::string_view line, char separator)
{
    auto clean = [](std::string_view part) {
        return trim_view(unquote_view(trim_view(part.substr(0, config_line_limit))));
    };
    size_t at = line.find(separator);
    if (at == std::string_view::npos)
        return {clean(line), clean(line)};
    return {clean(line.substr(0, at)), clean(line.substr(at + 1))};
}

Outcome load_file(Load &load, const std::string &path);

void import_section(Load &load, std::string_view source, std::string_view current)
{
    // Only the records present now are copied, not the copies made here.
    for (size_t position : load.settings.section_positions(source)) {
        const ModuleSetting &record = load.settings.module_settings()[position];
        if (load.imported >= max_imported_settings) {
            if (!load.import_limit_logged)
                log_format("Configuration import limit (%d settings) reached; not copying [%.*s] into [%.*s] nor any "
                           "further import",
                           max_imported_settings, (int)source.size(), source.data(), (int)current.size(),
                           current.data());
            load.import_limit_logged = true;
            return;
        }
        load.imported++;
        ModuleSetting copy = record; // appending may move the record
        load.settings.add_module_setting(current, copy.key, copy.value);
    }
}

void include_file(Load &load, const std::string &path)
{
    if (load.open.size() > max_include_depth) {
        log_format("Configuration include depth limit (%zu) reached; not reading %s", max_include_depth, path.c_str());
        return;
    }
    if (load.files >= max_config_loads) {
        if (!load.file_limit_logged)
            log_format("Configuration include limit (%d files) reached; not reading %s nor any further include",
                       max_config_loads, path.c_str());
        load.file_limit_logged = true;
        return;
    }
    load_file(load, path); // a failure ends the included file, not this one
}

void run_directive(Load &load, std::string_view line, const std::string &section)
{
    auto [word, argument] = split_config_line(line, ' ');
    if (starts_with_nocase(word, "%import"))
        import_section(load, upper_copy(argument), section);
    else if (starts_with_nocase(word, "%include_file"))
        include_file(
            load, cut(argument[0] == '/' ? argument : load.settings.install_path + "/" + argument, config_line_limit));
    else if (starts_with_nocase(word, "%include_config"))
        include_file(load, cut(load.settings.install_file("config/" + argument), config_line_limit));
}

// Where a line is: for the messages about it.
struct Place {
    const std::string &path;
    int line;
};

// Files an entry; one that the handler's module does not read is logged
// as a warning and filed all the same.
Outcome file_entry(Load &load, std::string_view key, std::string_view value, const std::string &section,
                   const Place &place)
{
    const size_t unknown_before = load.settings.unknown_setting_count();
    Outcome filed = load.settings.apply_entry(key, value, section);
    if (!filed.ok())
        log_message(filed.log_text());
    else if (load.settings.unknown_setting_count() != unknown_before) {
        const ModuleSetting &record = load.settings.module_settings().back();
        const std::string module = load.settings.handler_module(section).value_or("");
        log_format("Configuration line %d of %s: %s", place.line, place.path.c_str(),
                   unknown_setting_text({record.section, record.key, module}).c_str());
    }
    return filed;
}

// Handles one line; a failure stops the load.
Outcome handle_line(Load &load, std::string_view line, std::string &section, const Place &place)
{
    line = trim_view(line);
    if (line.empty())
        return Outcome::done();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        section = upper_copy(line.substr(1, line.size() - 2));
        return Outcome::done();
    }
    if (line[0] == ';' || line[0] == '#')
        return Outcome::done();
    if (line[0] == '%') {
        run_directive(load, line, section);
        return Outcome::done();
    }
    auto [key, value] = split_config_view(line, '=');
    if (key.empty() || key[0] == ';' || key[0] == '#')
        return Outcome::done();
    return file_entry(load, key, value, section, place);
}

// Reads one file that is not yet being read.
Outcome read_lines(Load &load, std::string_view text, const std::string &path)
{
    LineReader reader(text);
    std::string section;
    std::string_view line;
    int number = 0;
    for (LineReader::Got got; (got = reader.next(line)) != LineReader::Got::end;) {
        number++;
        if (got == LineReader::Got::too_long) {
            log_format("Configuration line %d of %s is longer than %zu bytes; skipped", number, path.c_str(),
                       config_line_limit);
            continue;
        }
        Outcome handled = handle_line(load, line, section, {path, number});
        if (!handled.ok())
            return handled;
    }
    return Outcome::done();
}

bool already_open(const Load &load, const struct stat &status)
{
    for (const FileId &open : load.open)
        if (open.device == status.st_dev && open.inode == status.st_ino)
            return true;
    return false;
}

ConfigFileStamp file_stamp(const std::string &path, const struct stat *status)
{
    ConfigFileStamp stamp{path};
    if (status == nullptr)
        return stamp;
    stamp.present = true;
    stamp.device = status->st_dev;
    stamp.inode = status->st_ino;
    stamp.modified_ns = (long long)status->st_mtim.tv_sec * 1000000000LL + status->st_mtim.tv_nsec;
    stamp.size = status->st_size;
    return stamp;
}

Outcome load_file(Load &load, const std::string &given_path)
{
    const std::string path = cut(given_path, max_path_bytes);
    OwnedDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    bool opened = file.valid() && fstat(file.get(), &status) == 0;
    load.settings.config_files.push_back(file_stamp(path, opened ? &status : nullptr));
    if (opened && already_open(load, status)) {
        log_format("Configuration file %s is already being read; not reading it again", path.c_str());
        return Outcome::done();
    }
    // A file that cannot be read whole is not read at all; the path is for
    // the log, not for anonymous visitors.
    std::string text;
    if (!opened || !read_file(file.get(), text, max_config_file_bytes)) {
        Outcome failure =
            Outcome::fail(500, "Cannot open configuration file", "Cannot open configuration file " + path);
        log_message(failure.log_text());
        return failure;
    }
    load.files++;
    load.open.push_back({status.st_dev, status.st_ino});
    Outcome result = read_lines(load, text, path);
    load.open.pop_back();
    return result;
}

} // namespace

Outcome load_config(Settings &settings, const std::string &path)
{
    Load load{settings, {}, 0, false, 0, false};
    settings.config_files.reserve(8); // room for a few includes without moving their paths
    return load_file(load, path.empty() ? settings.config_path : path);
}

bool config_files_changed(const Settings &settings)
{
    for (const ConfigFileStamp &was : settings.config_files) {
        struct stat status;
        bool present = stat(was.path.c_str(), &status) == 0;
        if (file_stamp(was.path, present ? &status : nullptr) != was)
            return true;
    }
    return false;
}

std::pair<std::string, std::string> split_config_line(std::string_view line, char separator)
{
    auto [left, right] = split_config_view(line, separator);
    return {std::string(left), std::string(right)};
}

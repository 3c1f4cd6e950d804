// SPDX-License-Identifier: Apache-2.0
// The platform record: its defaults, filling it from settings, and the
// checks of its parameters and installation files.
#include "platform/platform.h"

#include "base/text.h"
#include "config/settings.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// A number setting is read from its first 63 bytes, as it always was.
constexpr size_t max_number_text_bytes = 63;

std::string platform_text(std::string_view value)
{
    return cut(up_to_nul(value), max_platform_text_bytes);
}

// True and the decimal value (0 for text that is not a number) when present.
static bool read_number(const SettingLookup &lookup, std::string_view key, int &number)
{
    std::optional<std::string> value = lookup(key);
    if (!value)
        return false;
    // atoi reads the leading decimal digits after optional blanks and a sign, so "12abc" gives 12
    // and "abc" gives 0; the key still counts as present, and the caller's limits then apply to
    // that number.
    number = atoi(cut(*value, max_number_text_bytes).c_str());
    return true;
}

static void read_numbers(PlatformRecord &record, const SettingLookup &lookup)
{
    // maxRequest is clamped into 128..8192: "100" becomes 128, "9000" becomes 8192, and a
    // non-number reads as 0 and so becomes 128. Without the key the default 1024 stays.
    if (read_number(lookup, "maxRequest", record.max_request)) {
        if (record.max_request <= 127)
            record.max_request = 128;
        if (record.max_request > 8192)
            record.max_request = 8192;
    }
    // dbPortNum is taken without limits; a value below 1 is what missing_required_parameters
    // treats as a missing port.
    read_number(lookup, "dbPortNum", record.port);
    // Only a value that starts with "true", in any case, sets the flag; any other present value
    // clears it, and an absent key leaves it as it was.
    if (std::optional<std::string> value = lookup("cTypeIsStart"))
        record.ctype_is_start = starts_with_nocase(*value, "TRUE");
    // A dbFails below 1, a non-number included, becomes 1.
    if (read_number(lookup, "dbFails", record.fails) && record.fails < 1)
        record.fails = 1;
    // dbVarMode keeps whatever number it reads; VarMode interprets its bits.
    read_number(lookup, "dbVarMode", record.var_mode.number);
    // A dbTimeout below 1 falls back to the default 300 rather than to 1, unlike dbFails.
    if (read_number(lookup, "dbTimeout", record.timeout_seconds) && record.timeout_seconds < 1)
        record.timeout_seconds = 300;
}

bool read_platform_settings(PlatformRecord &record, const SettingLookup &lookup)
{
    // Kept aside so the return value reports whether dbType was present, even when its value is
    // empty.
    std::optional<std::string> name = lookup("dbType");
    if (name)
        record.platform_name = platform_text(*name);
    // Each entry binds a key to the record field it fills; an absent key leaves its field as it
    // was, so defaults or earlier values survive.
    struct {
        const char *key;
        std::string &field;
    } const texts[] = {
        {"dbBinary", record.binary},      {"dbAppName", record.app_name},
        {"dbHostName", record.host_name}, {"dbWorkingDir", record.working_dir},
        {"dbAcctPath", record.acct_path}, {"dbUsername", record.username},
        {"dbPassword", record.password},  {"dbVME", record.vme},
        {"dbCommand", record.command},    {"dbRequired", record.required},
        {"dbEnvVars", record.env_vars},
    };
    for (const auto &text : texts)
        if (std::optional<std::string> value = lookup(text.key))
            text.field = platform_text(*value);
    // d3Account is consulted only when dbAccount is absent; a present but empty dbAccount still
    // wins and gives an empty account.
    std::optional<std::string> account = lookup("dbAccount");
    if (!account)
        account = lookup("d3Account");
    if (account)
        record.account = platform_text(*account);
    read_numbers(record, lookup);
    return name.has_value();
}

bool read_handler_platform(PlatformRecord &record, const Settings &settings, std::string_view handler)
{
    // The lambda refers to settings and to handler's text, so it is usable only while this call
    // runs, which is the only time read_platform_settings calls it.
    return read_platform_settings(
        record, [&settings, handler](std::string_view key) { return settings.module_setting(handler, key); });
}

// --- checks ----------------------------------------------------------------

std::vector<ParameterProblem> missing_required_parameters(const PlatformRecord &record)
{
    // The keys that a dbRequired entry may name; dbPortNum has no text field and is judged by the
    // port number instead.
    struct {
        const char *key;
        const std::string *field;
    } const keys[] = {
        {"dbBinary", &record.binary},     {"dbAccount", &record.account},        {"dbUsername", &record.username},
        {"dbPassword", &record.password}, {"dbWorkingDir", &record.working_dir}, {"dbAcctPath", &record.acct_path},
        {"dbVME", &record.vme},           {"dbAppName", &record.app_name},       {"dbHostName", &record.host_name},
        {"dbPortNum", nullptr},
    };
    std::vector<ParameterProblem> missing;
    // Every entry is visited, because the callback always returns true; an entry is matched by
    // prefix, ignoring case, against the keys in this order, the first match decides, and an entry
    // that matches no key is ignored.
    for_each_list_entry(record.required, [&](std::string_view entry) {
        for (const auto &key : keys) {
            if (!starts_with_nocase(entry, key.key))
                continue;
            // Example: dbRequired "dbUsername, dbPortNum" with an empty username and port 0 gives
            // two problems, dbUsername then dbPortNum, in the list's order; the message quotes the
            // entry as written, not the key.
            if (key.field ? key.field->empty() : record.port < 1)
                missing.push_back({key.key, "Required parameter " + std::string(entry) + " for platform " +
                                                record.platform_name + " is missing."});
            return true;
        }
        return true;
    });
    return missing;
}

// The database program's problem, when it has one: one that is set must
// be an executable file.
static std::optional<std::string> program_problem(const PlatformRecord &record)
{
    if (record.binary.empty())
        return std::nullopt;
    struct stat status;
    // stat follows symbolic links, so a link to an executable regular file passes; access checks
    // execute permission for the real user and group.
    if (stat(record.binary.c_str(), &status) != 0)
        return "the database program could not be found: " + record.binary;
    if (!S_ISREG(status.st_mode) || access(record.binary.c_str(), X_OK) != 0)
        return "the database program cannot be executed: " + record.binary;
    return std::nullopt;
}

// The first entry of dbEnvVars that sets nothing: without "=", or with
// no name before it. Empty entries are passed over.
static std::optional<std::string> environment_problem(const PlatformRecord &record)
{
    std::optional<std::string> problem;
    for_each_list_entry(record.env_vars, [&problem](std::string_view entry) {
        size_t equals = entry.find('=');
        // Empty entries (from "a,,b" or a trailing comma) pass; "=x" fails with "=" at position 0
        // and "PATH" fails with no "=", and returning false stops at that first problem.
        if (entry.empty() || (equals != std::string_view::npos && equals > 0))
            return true;
        problem = "the environment entry \"" + std::string(entry) + "\" is not a name, \"=\" and a value";
        return false;
    });
    return problem;
}

std::vector<ParameterProblem> unusable_parameters(const PlatformRecord &record)
{
    std::vector<ParameterProblem> problems;
    if (std::optional<std::string> problem = program_problem(record))
        problems.push_back({"dbBinary", std::move(*problem)});
    // Only a leading "/" is checked, not whether the directory exists; an empty path is not
    // checked at all.
    if (!record.acct_path.empty() && record.acct_path.front() != '/')
        problems.push_back({"dbAcctPath", "the account directory must be a full path on the server, starting with "
                                          "\"/\": " +
                                              record.acct_path});
    if (std::optional<std::string> problem = environment_problem(record))
        problems.push_back({"dbEnvVars", std::move(*problem)});
    return problems;
}

std::optional<std::string> missing_required_parameter(const PlatformRecord &record)
{
    // An empty dbRequired gives an empty message rather than none; a non-empty dbRequired that
    // names no known key gives none.
    if (record.required.empty())
        return "";
    std::vector<ParameterProblem> missing = missing_required_parameters(record);
    if (missing.empty())
        return std::nullopt;
    // Only the first missing parameter's message is returned.
    return missing.front().message;
}

std::optional<std::string> missing_install_file(const PlatformRecord &record, std::string_view file_list,
                                                std::string_view package)
{
    InstallValues install;
    install.package = package;
    std::optional<std::string> missing;
    for_each_list_entry(file_list, [&](std::string_view item) {
        // Each item is cut at NUL and to 1023 bytes before its tags are filled; with install set,
        // the package tags, [PACKAGE_FOLDER] included, take the package name.
        std::string entry = platform_text(item);
        std::optional<std::string> path = substitute_platform_tags(entry, record, {.install = &install});
        struct stat status;
        // An item that fills to empty text is passed over; any other must be found by stat.
        if (path && (path->empty() || stat(path->c_str(), &status) == 0))
            return true;
        // errno is read right after the failed stat; a fill that was too long reports ENAMETOOLONG
        // and shows the unfilled entry instead.
        int error = path ? errno : ENAMETOOLONG;
        missing = format_text(
            "File required for software installation is missing or cannot be accessed: \"%s\"; error code %d.",
            path.value_or(entry).c_str(), error);
        return false;
    });
    return missing;
}

bool for_each_list_entry(std::string_view list, const std::function<bool(std::string_view entry)> &visit)
{
    // An empty list visits nothing, but a non-empty one visits at least one entry: "," visits two
    // empty entries.
    if (list.empty())
        return true;
    for (size_t start = 0;;) {
        size_t end = list.find(',', start);
        // With no comma left, substr with npos takes the rest of the list; each entry is trimmed
        // before the visit.
        if (!visit(trim_view(list.substr(start, end == std::string_view::npos ? end : end - start))))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

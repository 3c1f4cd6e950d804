// The platform record: its defaults, filling it from settings, and the
// checks of required parameters and installation files.
#include "platform/platform.h"

#include "base/string_helpers.h"
#include "base/text.h"
#include "config/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// A number setting is read from its first 63 bytes, as it always was.
constexpr size_t max_number_text_bytes = 63;

void reset_platform_record(PlatformRecord *record)
{
    *record = PlatformRecord{};
    record->port = 8088;
    record->fails = 3;
    record->max_request = 1024;
    record->timeout_seconds = 300;
}

// True and the decimal value (0 for text that is not a number) when present.
static bool read_number(const SettingLookup &lookup, std::string_view key, int &number)
{
    std::optional<std::string> value = lookup(key);
    if (!value)
        return false;
    number = atoi(cut(*value, max_number_text_bytes).c_str());
    return true;
}

static void read_numbers(PlatformRecord *record, const SettingLookup &lookup)
{
    if (read_number(lookup, "maxRequest", record->max_request)) {
        if (record->max_request <= 127)
            record->max_request = 128;
        if (record->max_request > 8192)
            record->max_request = 8192;
    }
    read_number(lookup, "dbPortNum", record->port);
    if (std::optional<std::string> value = lookup("cTypeIsStart"))
        record->ctype_is_start = starts_with_nocase(*value, "TRUE");
    if (read_number(lookup, "dbFails", record->fails) && record->fails < 1)
        record->fails = 1;
    read_number(lookup, "dbVarMode", record->var_mode);
    if (read_number(lookup, "dbTimeout", record->timeout_seconds) && record->timeout_seconds < 1)
        record->timeout_seconds = 300;
}

int read_platform_settings(PlatformRecord *record, const SettingLookup &lookup)
{
    std::optional<std::string> name = lookup("dbType");
    if (name)
        set_platform_text(record->platform_name, *name);
    struct {
        const char *key;
        char (*field)[1024];
    } const texts[] = {
        {"dbBinary", &record->binary},       {"dbAppName", &record->app_name},   {"dbHostName", &record->host_name},
        {"dbWorkingDir", &record->working_dir}, {"dbAcctPath", &record->acct_path}, {"dbUsername", &record->username},
        {"dbPassword", &record->password},   {"dbVME", &record->vme},           {"dbCommand", &record->command},
        {"dbRequired", &record->required},   {"dbEnvVars", &record->env_vars},
    };
    for (const auto &text : texts)
        if (std::optional<std::string> value = lookup(text.key))
            set_platform_text(*text.field, *value);
    std::optional<std::string> account = lookup("dbAccount");
    if (!account)
        account = lookup("d3Account");
    if (account)
        set_platform_text(record->account, *account);
    read_numbers(record, lookup);
    return name ? 1 : 0;
}

int read_handler_platform(PlatformRecord *record, const Settings &settings, std::string_view handler)
{
    return read_platform_settings(record, [&settings, handler](std::string_view key) {
        return settings.module_setting(handler, key);
    });
}

// --- checks ----------------------------------------------------------------

int check_required_parameters(const PlatformRecord *record, char *message, int message_size)
{
    if (is_blank(record->required))
        return 0;
    struct {
        const char *key;
        const char *field;
    } const keys[] = {
        {"dbBinary", record->binary},     {"dbAccount", record->account},     {"dbUsername", record->username},
        {"dbPassword", record->password}, {"dbWorkingDir", record->working_dir}, {"dbAcctPath", record->acct_path},
        {"dbVME", record->vme},           {"dbAppName", record->app_name},   {"dbHostName", record->host_name},
        {"dbPortNum", nullptr},
    };
    bool all_present = for_each_list_entry(record->required, [&](std::string_view entry) {
        for (const auto &key : keys) {
            if (!starts_with_nocase(entry, key.key))
                continue;
            if (key.field ? !is_blank(key.field) : record->port >= 1)
                return true;
            format_bounded(message, message_size, "Required parameter %.*s for platform %s is missing.",
                           (int)entry.size(), entry.data(), record->platform_name);
            return false;
        }
        return true;
    });
    return all_present ? 1 : 0;
}

int check_install_files(const PlatformRecord *record, const char *file_list, const char *package, char *message,
                        int message_size)
{
    return for_each_list_entry(file_list ? file_list : "", [&](std::string_view item) {
        char entry[1024];
        set_platform_text(entry, item);
        bool filled = substitute_platform_tags(entry, sizeof entry, record, package, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
        struct stat status;
        if (filled && (is_blank(entry) || stat(entry, &status) == 0))
            return true;
        format_bounded(message, message_size,
                       "File required for software installation is missing or cannot be accessed: \"%s\"; error code %d.",
                       entry, filled ? errno : ENAMETOOLONG);
        return false;
    }) ? 1 : 0;
}

bool for_each_list_entry(std::string_view list, const std::function<bool(std::string_view entry)> &visit)
{
    if (list.empty())
        return true;
    for (size_t start = 0;;) {
        size_t end = list.find(',', start);
        if (!visit(trim_view(list.substr(start, end == std::string_view::npos ? end : end - start))))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

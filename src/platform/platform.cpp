// The platform record: its defaults, filling it from settings, and the
// checks of required parameters and installation files.
#include "platform/platform.h"

#include "config/config_lists.h"
#include "base/string_helpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

void reset_platform_record(PlatformRecord *record)
{
    *record = PlatformRecord{};
    record->port = 8088;
    record->fails = 3;
    record->max_request = 1024;
    record->timeout_seconds = 300;
}

static void read_text(const SettingLookup &lookup, const char *key, char *field)
{
    char value[1024] = "";
    if (lookup(key, value, sizeof value))
        copy_bounded(field, value, 1024);
}

// 1 and the decimal value (0 for text that is not a number) when present.
static int read_number(const SettingLookup &lookup, const char *key, int *number)
{
    char value[64] = "";
    if (!lookup(key, value, sizeof value))
        return 0;
    *number = atoi(value);
    return 1;
}

int read_platform_settings(PlatformRecord *record, const SettingLookup &lookup)
{
    char value[1024] = "";
    int named = lookup("dbType", value, sizeof value);
    if (named)
        copy_bounded(record->platform_name, value, sizeof record->platform_name);
    struct {
        const char *key;
        char *field;
    } const texts[] = {
        {"dbBinary", record->binary},       {"dbAppName", record->app_name},   {"dbHostName", record->host_name},
        {"dbWorkingDir", record->working_dir}, {"dbAcctPath", record->acct_path}, {"dbUsername", record->username},
        {"dbPassword", record->password},   {"dbVME", record->vme},           {"dbCommand", record->command},
        {"dbRequired", record->required},   {"dbEnvVars", record->env_vars},
    };
    for (const auto &text : texts)
        read_text(lookup, text.key, text.field);
    if (lookup("dbAccount", value, sizeof value) || lookup("d3Account", value, sizeof value))
        copy_bounded(record->account, value, sizeof record->account);
    if (read_number(lookup, "maxRequest", &record->max_request)) {
        if (record->max_request <= 127)
            record->max_request = 128;
        if (record->max_request > 8192)
            record->max_request = 8192;
    }
    read_number(lookup, "dbPortNum", &record->port);
    if (lookup("cTypeIsStart", value, sizeof value))
        record->ctype_is_start = prefix_equal(value, "TRUE", 4);
    if (read_number(lookup, "dbFails", &record->fails) && record->fails < 1)
        record->fails = 1;
    read_number(lookup, "dbVarMode", &record->var_mode);
    if (read_number(lookup, "dbTimeout", &record->timeout_seconds) && record->timeout_seconds < 1)
        record->timeout_seconds = 300;
    return named;
}

int read_handler_platform(PlatformRecord *record, const char *handler)
{
    return read_platform_settings(record, [handler](const char *key, char *out, int capacity) {
        return get_module_setting(handler, key, out, capacity);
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
    bool all_present = for_each_list_entry(record->required, [&](const char *entry) {
        for (const auto &key : keys) {
            if (!prefix_equal(entry, key.key, (int)strlen(key.key)))
                continue;
            if (key.field ? !is_blank(key.field) : record->port >= 1)
                return true;
            format_bounded(message, message_size, "Required parameter %s for platform %s is missing.", entry,
                           record->platform_name);
            return false;
        }
        return true;
    });
    return all_present ? 1 : 0;
}

int check_install_files(const PlatformRecord *record, const char *file_list, const char *package, char *message,
                        int message_size)
{
    return for_each_list_entry(file_list, [&](const char *item) {
        char entry[1024];
        copy_bounded(entry, item, sizeof entry);
        bool filled = substitute_platform_tags(entry, sizeof entry, record, package, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
        struct stat status;
        if (filled && (is_blank(entry) || file_status(entry, &status) == 0))
            return true;
        format_bounded(message, message_size,
                       "File required for software installation is missing or cannot be accessed: \"%s\"; error code %d.",
                       entry, filled ? errno : ENAMETOOLONG);
        return false;
    }) ? 1 : 0;
}

bool for_each_list_entry(const char *list, const std::function<bool(const char *entry)> &visit)
{
    if (is_blank(list))
        return true;
    int entries = count_char(list, ',') + 1;
    char entry[1024];
    for (int n = 1; n <= entries; n++) {
        get_field(list, ',', n, entry, sizeof entry);
        trim(entry);
        if (!visit(entry))
            return false;
    }
    return true;
}

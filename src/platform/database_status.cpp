// The configured database as the dashboard sees it: the [dbc] settings
// check and the CXAPPS.STATUS report.
#include "platform/database_status.h"

#include "config/config_lists.h"
#include "config/config_loader.h"
#include "base/log.h"
#include "config/server_config.h"
#include "base/string_helpers.h"
#include "base/child_process.h"

#include <cstring>
#include <sys/stat.h>

void reset_dashboard_platform(PlatformRecord *record)
{
    reset_platform_record(record);
    record->max_request = 3000;
}

static int dbc_setting(const char *key, char *out, int capacity)
{
    return get_module_setting("dbc", key, out, capacity);
}

int check_database_configured(PlatformRecord *record)
{
    reset_dashboard_platform(record);
    int score = 0;
    dbc_setting("dbType", record->platform_name, sizeof record->platform_name);
    if (is_blank(record->platform_name))
        score += 10;
    dbc_setting("dbBinary", record->binary, sizeof record->binary);
    struct stat status;
    if (is_blank(record->binary) || file_status(record->binary, &status) != 0)
        score += 1;
    if (score != 0)
        return score;
    read_handler_platform(record, "dbc");
    if (!check_required_parameters(record, nullptr, 0))
        score += 1;
    return score;
}

void parse_status_line(const char *line, char *key, char *value)
{
    split_config_line(line, ':', key, value);
}

int masked_platform_command(char *out, int size, const PlatformRecord *record, const char *command_template,
                            const InstallValues *install, const char *command_line)
{
    static const char hidden[] = "********";
    PlatformRecord shown = *record;
    if (!is_blank(shown.password))
        copy_bounded(shown.password, hidden, sizeof shown.password);
    InstallValues values = install ? *install : InstallValues{};
    if (!is_blank(values.dm_password))
        values.dm_password = hidden;
    if (!is_blank(values.dm_acct_pass))
        values.dm_acct_pass = hidden;
    return build_platform_shell_command(out, size, command_template ? command_template : shown.command, &shown,
                                        values.package, values.dm_username, values.dm_password, values.dm_acct_name,
                                        values.dm_acct_pass, command_line);
}

void log_platform_command(const char *title, const PlatformRecord *record, const char *command_template,
                          const InstallValues *install, const char *command_line)
{
    char command[10240];
    if (!masked_platform_command(command, sizeof command, record, command_template, install, command_line))
        return;
    log_message(title);
    log_message(command);
}

int read_status_report(const PlatformRecord *record, bool always_log,
                       const std::function<bool(const char *key, const char *value)> &visit)
{
    if (always_log || server_config.debug)
        log_platform_command("Actual database command for CXAPPS.STATUS:", record, nullptr, nullptr, "CXAPPS.STATUS");
    FILE *output = start_platform_command(record, "CXAPPS.STATUS", nullptr);
    if (output == nullptr) {
        log_format("Database command failed in modconf_tab_status: CXAPPS.STATUS for platform %s",
                   record->platform_name);
        return 0;
    }
    if (server_config.debug)
        log_message("Results from database command:");
    char line[1024], key[1024], value[1024];
    while (read_line_timed(line, sizeof line, output, 5) != nullptr) {
        strip_newline(line);
        parse_status_line(line, key, value);
        if (server_config.debug) {
            mask_password(line, sizeof line, record);
            log_message(line);
        }
        if (!visit(key, value))
            break;
    }
    if (server_config.debug)
        log_message("End of database command results.");
    pclose2(output);
    return 1;
}

int check_app_installer(const PlatformRecord *record, char *version, int size)
{
    log_message("check_app_installer 01\n");
    if (version != nullptr && size >= 1)
        version[0] = '\0';
    bool found = false;
    read_status_report(record, true, [&](const char *key, const char *value) {
        if (strcmp(key, "INSTALLER-VERSION") != 0)
            return true;
        if (version != nullptr && size >= 1)
            copy_bounded(version, value, size);
        found = true;
        return false;
    });
    return found ? 1 : 0;
}

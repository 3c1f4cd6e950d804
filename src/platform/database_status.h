// What the dashboard asks of the configured database: whether the [dbc]
// settings describe a usable platform, and the CXAPPS.STATUS report of
// the dashboard software inside the database.
#pragma once

#include "platform/platform.h"

#include <functional>

// The dashboard's platform defaults: those of the connector, with
// segments of 3000.
void reset_dashboard_platform(PlatformRecord *record);

// 0 when the [dbc] settings are complete; 10 for a missing dbType, 1 for
// each lesser problem. Fills the record from the settings on the way.
int check_database_configured(PlatformRecord *record);

// A report line: the key before the first ":" and the value after it,
// trimmed and without enclosing quotes. A line without ":" is both.
void parse_status_line(const char *line, char *key, char *value);

// The values that only the installation of the dashboard software gives
// to a command template.
struct InstallValues {
    const char *package;
    const char *dm_username;
    const char *dm_password;
    const char *dm_acct_name;
    const char *dm_acct_pass;
};

// The command that a template gives (the platform's dbCommand when
// `command_template` is null), with every password shown as asterisks:
// the form in which a command is logged or shown in a page. 0 when the
// template cannot be filled.
int masked_platform_command(char *out, int size, const PlatformRecord *record, const char *command_template,
                            const InstallValues *install, const char *command_line);

// Logs `title` and the masked command.
void log_platform_command(const char *title, const PlatformRecord *record, const char *command_template,
                          const InstallValues *install, const char *command_line);

// Runs CXAPPS.STATUS and hands each line of its report to `visit` until
// `visit` returns false, the report ends or a line is more than 5 seconds
// late. 0 when the command could not be built or started. The command is
// logged with the password masked, always or only when debugging.
int read_status_report(const PlatformRecord *record, bool always_log,
                       const std::function<bool(const char *key, const char *value)> &visit);

// 1 with the version when the database reports its dashboard software.
int check_app_installer(const PlatformRecord *record, char *version, int size);

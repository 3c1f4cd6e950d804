// SPDX-License-Identifier: Apache-2.0
// What the dashboard asks of the configured database: whether the [dbc]
// settings describe a usable platform, the commands it runs in the forms
// that are shown and logged, and the CXAPPS.STATUS report of the
// dashboard software inside the database.
#pragma once

#include "base/text.h"
#include "platform/platform.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class Settings;

// The dashboard's platform defaults: those of the connector, so that the
// dashboard shows the values that run.
PlatformRecord dashboard_platform();

// 0 when the [dbc] settings are complete; 10 for a missing dbType, 1 for
// no database program or parameters that would make every command fail
// (unusable_parameters), and 1 for a required parameter without a value. Fills the record from
// the settings on the way.
int check_database_configured(PlatformRecord &record, const Settings &settings);

// The same score with the first problem found, as the status page tells
// it (plain text, empty when the score is 0).
struct DatabaseCheck {
    int score = 0;
    std::string problem;
};
DatabaseCheck check_database_setup(PlatformRecord &record, const Settings &settings);

// The shell command of the record's dbCommand for `command_line`; none
// when the template cannot be filled.
std::optional<std::string> database_command(const PlatformRecord &record, const std::string &command_line);
// The shell command of an installation template, its package tags filled
// from `values`; none when the template cannot be filled.
std::optional<std::string> install_command(const PlatformRecord &record, const std::string &command_template,
                                           const InstallValues &values);
// The same with every password shown as asterisks: the form in which a
// command is logged or shown in a page.
std::optional<std::string> masked_database_command(const PlatformRecord &record, const std::string &command_line);
std::optional<std::string> masked_install_command(const PlatformRecord &record, const std::string &command_template,
                                                  const InstallValues &values);
// Logs `title` and then the command, when there is one.
void log_masked_command(std::string_view title, const std::optional<std::string> &command);

enum class CommandLogging { always, when_debugging };

// Runs CXAPPS.STATUS and hands each line of its report, split at its
// first ":" (split_config_line), to `visit` until `visit` returns false,
// the report ends or a line is more than 5 seconds late. False when the
// command could not be built or started. The command is logged with the
// password masked, always or only when debugging.
bool read_status_report(const PlatformRecord &record, CommandLogging logging,
                        const std::function<bool(const std::string &key, const std::string &value)> &visit);

// The version of the dashboard software when the database reports it.
std::optional<std::string> check_app_installer(const PlatformRecord &record);

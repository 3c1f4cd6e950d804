// The configured database as the dashboard sees it: the [dbc] settings
// check, the commands as they are shown, and the CXAPPS.STATUS report.
#include "platform/database_status.h"

#include "base/child_process.h"
#include "base/log.h"
#include "config/config_loader.h"
#include "config/settings.h"

#include <sys/stat.h>

void reset_dashboard_platform(PlatformRecord *record)
{
    reset_platform_record(record);
    record->max_request = 3000;
}

int check_database_configured(PlatformRecord *record, const Settings &settings)
{
    reset_dashboard_platform(record);
    int score = 0;
    set_record_text(record->platform_name, settings.module_setting("dbc", "dbType").value_or(""));
    if (record->platform_name[0] == '\0')
        score += 10;
    set_record_text(record->binary, settings.module_setting("dbc", "dbBinary").value_or(""));
    struct stat status;
    if (record->binary[0] == '\0' || stat(record->binary, &status) != 0)
        score += 1;
    if (score != 0)
        return score;
    read_handler_platform(record, settings, "dbc");
    if (!check_required_parameters(record, nullptr, 0))
        score += 1;
    return score;
}

// The command that a template gives; the package tags only with
// `install`, the command line only with `command_line`.
static std::optional<std::string> fill_command(const PlatformRecord &record, const std::string &command_template,
                                               const InstallValues *install, const char *command_line)
{
    std::string out(max_platform_command_bytes + 1, '\0');
    auto value = [install](const std::string InstallValues::*field) {
        return install != nullptr ? (install->*field).c_str() : nullptr;
    };
    if (!build_platform_shell_command(out.data(), (int)out.size(), command_template.c_str(), &record,
                                      value(&InstallValues::package), value(&InstallValues::dm_username),
                                      value(&InstallValues::dm_password), value(&InstallValues::dm_acct_name),
                                      value(&InstallValues::dm_acct_pass), command_line))
        return std::nullopt;
    out.resize(strlen(out.c_str()));
    return out;
}

static const char hidden[] = "********";

// The record with its password as asterisks.
static PlatformRecord masked_record(const PlatformRecord &record)
{
    PlatformRecord shown = record;
    if (shown.password[0] != '\0')
        set_record_text(shown.password, hidden);
    return shown;
}

std::optional<std::string> database_command(const PlatformRecord &record, const std::string &command_line)
{
    return fill_command(record, record.command, nullptr, command_line.c_str());
}

std::optional<std::string> install_command(const PlatformRecord &record, const std::string &command_template,
                                           const InstallValues &values)
{
    return fill_command(record, command_template, &values, nullptr);
}

std::optional<std::string> masked_database_command(const PlatformRecord &record, const std::string &command_line)
{
    return database_command(masked_record(record), command_line);
}

std::optional<std::string> masked_install_command(const PlatformRecord &record, const std::string &command_template,
                                                  const InstallValues &values)
{
    InstallValues shown = values;
    for (std::string *secret : {&shown.dm_password, &shown.dm_acct_pass})
        if (!secret->empty())
            *secret = hidden;
    return install_command(masked_record(record), command_template, shown);
}

void log_masked_command(std::string_view title, const std::optional<std::string> &command)
{
    if (!command)
        return;
    log_message(title);
    log_message(*command);
}

// The report's lines until `visit` stops or a line is late.
static void read_report_lines(FILE *output, const PlatformRecord &record,
                              const std::function<bool(const std::string &, const std::string &)> &visit)
{
    char line[1024];
    while (read_line_timed(line, sizeof line, output, 5) != nullptr) {
        line[without_line_end(line).size()] = '\0';
        auto [key, value] = split_config_line(line, ':');
        if (log_debugging()) {
            mask_password(line, sizeof line, &record);
            log_message(line);
        }
        if (!visit(key, value))
            break;
    }
}

bool read_status_report(const PlatformRecord &record, CommandLogging logging,
                        const std::function<bool(const std::string &key, const std::string &value)> &visit)
{
    if (logging == CommandLogging::always || log_debugging())
        log_masked_command("Actual database command for CXAPPS.STATUS:",
                           masked_database_command(record, "CXAPPS.STATUS"));
    FILE *output = start_platform_command(&record, "CXAPPS.STATUS", nullptr);
    if (output == nullptr) {
        log_format("Database command failed in modconf_tab_status: CXAPPS.STATUS for platform %s",
                   record.platform_name);
        return false;
    }
    log_debug("Results from database command:");
    read_report_lines(output, record, visit);
    log_debug("End of database command results.");
    pclose2(output);
    return true;
}

std::optional<std::string> check_app_installer(const PlatformRecord &record)
{
    log_message("check_app_installer 01\n");
    std::optional<std::string> version;
    read_status_report(record, CommandLogging::always, [&](const std::string &key, const std::string &value) {
        if (key != "INSTALLER-VERSION")
            return true;
        version = value;
        return false;
    });
    return version;
}

// SPDX-License-Identifier: Apache-2.0
// The configured database as the dashboard sees it: the [dbc] settings
// check, the commands as they are shown, and the CXAPPS.STATUS report.
#include "platform/database_status.h"

#include "base/child_process.h"
#include "base/log.h"
#include "base/text.h"
#include "config/config_loader.h"
#include "config/settings.h"

PlatformRecord dashboard_platform()
{
    return PlatformRecord{};
}

int check_database_configured(PlatformRecord &record, const Settings &settings)
{
    return check_database_setup(record, settings).score;
}

DatabaseCheck check_database_setup(PlatformRecord &record, const Settings &settings)
{
    record = dashboard_platform();
    DatabaseCheck check;
    auto add_problem = [&check](int weight, std::string problem) {
        if (check.score == 0)
            check.problem = std::move(problem);
        check.score += weight;
    };
    read_handler_platform(record, settings, "dbc");
    if (record.platform_name.empty())
        add_problem(10, "no database platform has been chosen");
    // The dashboard runs a program of the server itself, whatever the
    // platform's requests need. The checks that the database tab makes
    // before it saves count one together, so that a score above 3 still
    // means no platform.
    std::vector<ParameterProblem> unusable = unusable_parameters(record);
    if (record.binary.empty())
        add_problem(1, "no database program has been set");
    else if (!unusable.empty())
        add_problem(1, unusable.front().message);
    if (check.score != 0)
        return check;
    if (std::optional<std::string> missing = missing_required_parameter(record))
        add_problem(1, missing->empty() ? "the platform names no required parameters (dbRequired)" : *missing);
    return check;
}

static const char hidden[] = "********";

// The record with its password as asterisks.
static PlatformRecord masked_record(const PlatformRecord &record)
{
    PlatformRecord shown = record;
    if (!shown.password.empty())
        shown.password = hidden;
    return shown;
}

std::optional<std::string> database_command(const PlatformRecord &record, const std::string &command_line)
{
    return build_platform_command(record, command_line);
}

std::optional<std::string> install_command(const PlatformRecord &record, const std::string &command_template,
                                           const InstallValues &values)
{
    return build_platform_shell_command(command_template, record, {.install = &values});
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

// The longest line of the report that is read; masking its passwords
// may lengthen it, and what no longer fits is cut.
constexpr size_t max_report_line_bytes = 1023;

// The report's lines until `visit` stops or a line is late.
static void read_report_lines(ChildProcess &output, const PlatformRecord &record,
                              const std::function<bool(const std::string &, const std::string &)> &visit)
{
    std::string line;
    while (output.read_line(line, max_report_line_bytes, 5) == ChildProcess::Read::line) {
        std::string_view text = without_line_end(line);
        auto [key, value] = split_config_line(text, ':');
        if (log_debugging())
            log_message(cut(mask_password(text, record), max_report_line_bytes));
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
    ChildProcess output = start_platform_command(record, "CXAPPS.STATUS");
    if (!output.started()) {
        log_format("Database command failed in modconf_tab_status: CXAPPS.STATUS for platform %s",
                   record.platform_name.c_str());
        return false;
    }
    output.let_outlive(); // the database's report may take longer than the reader waits
    log_debug("Results from database command:");
    read_report_lines(output, record, visit);
    log_debug("End of database command results.");
    output.close();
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

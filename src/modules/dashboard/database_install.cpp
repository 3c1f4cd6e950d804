// SPDX-License-Identifier: Apache-2.0
// Installing the dashboard software into the database: the platform's
// install_command1 to install_command9, run in turn through the shell,
// then the database's CXAPPS.STATUS report as the proof. Also the
// platform's checks of the values, with their messages for the page.
#include "modules/dashboard/database_tab.h"

#include "base/child_process.h"
#include "base/log.h"
#include "base/tag_fill.h"
#include "config/settings.h"

// The longest installer version that the page shows.
constexpr size_t max_installed_version_bytes = 32;
// The most installation commands a platform has: install_command1 to 9.
constexpr int max_install_commands = 9;

// A failed check's message becomes the tab's error text; one without a
// message leaves the error text as it was.
static bool check_passed(DatabaseTab &tab, const std::optional<std::string> &problem)
{
    if (problem && !problem->empty())
        tab.set_error(*problem);
    return !problem;
}

bool check_required(DatabaseTab &tab)
{
    return check_passed(tab, missing_required_parameter(tab.record));
}

static bool check_files(DatabaseTab &tab, const std::string &files)
{
    return check_passed(tab, missing_install_file(tab.record, files, tab.install.package));
}

// A command's output line as the page and the log show it: without the
// passwords that it may echo. Masking may lengthen the line; what no
// longer fits is cut, never left unmasked.
static std::string hide_passwords(const DatabaseTab &tab, std::string_view line)
{
    std::string shown(line);
    for (std::string_view secret : {std::string_view(tab.record.password), std::string_view(tab.install.dm_password),
                                    std::string_view(tab.install.dm_acct_pass)})
        if (!secret.empty())
            shown = replace_every(shown, secret, "********");
    return cut(shown, max_output_line_bytes);
}

// The command's output lines into the results and the log.
static void show_output(DatabaseTab &tab, ChildProcess &output)
{
    std::string line;
    while (output.read_line(line, max_output_line_bytes, 30) == ChildProcess::Read::line) {
        std::string_view text = without_line_end(line);
        if (text.empty())
            continue;
        std::string shown = hide_passwords(tab, text);
        if (tab.results.add("", shown, "<br>"))
            log_message(shown);
    }
    output.close();
}

static void run_install_command(DatabaseTab &tab, const std::string &command_template)
{
    std::optional<std::string> command = install_command(tab.record, command_template, tab.install);
    std::optional<std::string> masked = masked_install_command(tab.record, command_template, tab.install);
    tab.results.add("<br>", command && masked ? *masked : command_template, "<br>");
    if (log_debugging())
        log_masked_command("Installation command:", masked);
    enter_platform_directory(tab.record);
    ChildProcess output = command ? ChildProcess::shell(*command) : ChildProcess();
    if (!output.started()) {
        tab.fail("Unable to execute installation command, see results window.");
        return;
    }
    output.let_outlive(); // a late command is not stopped: it may still finish its work
    show_output(tab, output);
}

// A command that cannot run fails the installation, and the commands
// after it still run.
static void run_install_commands(const Settings &settings, DatabaseTab &tab)
{
    log_message("Installing database packages.");
    if (tab.dm_behavior == "logto")
        tab.install.dm_acct_name.clear();
    set_platform_environment(tab.record);
    for (int n = 1; n <= max_install_commands; n++) {
        std::optional<std::string> command_template = settings.platform_default("install_command" + std::to_string(n));
        if (!command_template)
            return;
        run_install_command(tab, *command_template);
    }
}

std::optional<std::string> install_dashboard_software(const Settings &settings, DatabaseTab &tab)
{
    tab.success = !tab.line_break && check_required(tab);
    if (tab.success)
        if (std::optional<std::string> files = settings.platform_default("install_files"))
            tab.success = check_files(tab, *files);
    if (!tab.success)
        return std::nullopt;
    run_install_commands(settings, tab);
    if (!tab.success)
        return std::nullopt;
    std::optional<std::string> version = check_app_installer(tab.record);
    if (!version) {
        tab.fail("Unknown error, see the results window for more information.");
        return std::nullopt;
    }
    return cut(*version, max_installed_version_bytes);
}

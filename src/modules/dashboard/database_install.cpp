// Installing the dashboard software into the database: the platform's
// install_command1 to install_command9, run in turn through the shell,
// then the database's CXAPPS.STATUS report as the proof.
#include "modules/dashboard/database_tab.h"

#include "config/config_lists.h"
#include "base/log.h"
#include "config/server_config.h"
#include "base/string_helpers.h"
#include "base/tag_fill.h"
#include "base/child_process.h"

#include <cstring>

// A command's output line as the page and the log show it: without the
// passwords that it may echo. Masking may lengthen the line; what no
// longer fits is cut, never left unmasked.
static void hide_passwords(const DatabaseTab &tab, char *line, int size)
{
    std::string shown = line;
    for (const char *secret : {tab.record.password, tab.dm_password, tab.dm_acct_pass})
        if (!is_blank(secret))
            shown = replace_every(shown, secret, "********");
    copy_bounded(line, shown.c_str(), size);
}

static void run_install_command(DatabaseTab &tab, const char *command_template, const InstallValues &values)
{
    char command[10240], shown[10240];
    bool built = build_platform_shell_command(command, sizeof command, command_template, &tab.record, values.package,
                                              values.dm_username, values.dm_password, values.dm_acct_name,
                                              values.dm_acct_pass, nullptr);
    if (!built || !masked_platform_command(shown, sizeof shown, &tab.record, command_template, &values, nullptr))
        copy_bounded(shown, command_template, sizeof shown);
    add_result(tab.results, "<br>", shown, "<br>");
    if (server_config.debug)
        log_platform_command("Installation command:", &tab.record, command_template, &values, nullptr);
    enter_platform_directory(&tab.record);
    FILE *output = built ? popen2(command, nullptr) : nullptr;
    if (output == nullptr) {
        tab.success = false;
        copy_bounded(tab.error, "Unable to execute installation command, see results window.", sizeof tab.error);
        return;
    }
    char line[1024];
    while (read_line_timed(line, sizeof line, output, 30) != nullptr) {
        strip_newline(line);
        if (is_blank(line))
            continue;
        hide_passwords(tab, line, sizeof line);
        if (add_result(tab.results, "", line, "<br>"))
            log_message(line);
    }
    pclose2(output);
}

static void run_install_commands(DatabaseTab &tab)
{
    log_message("Installing database packages.");
    if (strcmp(tab.dm_behavior, "logto") == 0)
        tab.dm_acct_name[0] = '\0';
    set_platform_environment(&tab.record);
    InstallValues values = {tab.package, tab.dm_username, tab.dm_password, tab.dm_acct_name, tab.dm_acct_pass};
    for (int n = 1; n <= 9; n++) {
        char key[32], command_template[2049];
        format_bounded(key, sizeof key, "install_command%i", n);
        if (!get_platform_default(key, command_template, sizeof command_template))
            return;
        run_install_command(tab, command_template, values);
    }
}

void install_dashboard_software(DatabaseTab &tab, char *version, int version_size)
{
    tab.success = !tab.line_break && check_required_parameters(&tab.record, tab.error, sizeof tab.error);
    char files[1024] = "";
    if (tab.success && get_platform_default("install_files", files, sizeof files))
        tab.success = check_install_files(&tab.record, files, tab.package, tab.error, sizeof tab.error);
    if (!tab.success)
        return;
    run_install_commands(tab);
    if (tab.success && !check_app_installer(&tab.record, version, version_size)) {
        tab.success = false;
        copy_bounded(tab.error, "Unknown error, see the results window for more information.", sizeof tab.error);
    }
}

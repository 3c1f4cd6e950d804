// The database tab's file config/dbc_database.conf, whose [dbc] section
// holds the settings of the configured database, and the platform
// selector that offers the platforms of the configuration.
#include "database_tab.h"

#include "config_files.h"
#include "configuration/config_lists.h"
#include "frontend/server_config.h"
#include "frontend/string_helpers.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

// One line; the key padded to 13 characters. Values go in as they are:
// the loader takes the text between the outer quotes, inner quotes and all.
static void add_line(std::string &text, const char *key, const char *value)
{
    // The 1200-byte buffer holds the two-space indent, the padded key, the quotes, the newline and
    // the value, so a value may use almost all of it.
    char line[1200];
    // With "dbType" this gives `  dbType       = "value"`, so the "=" signs line up for every key
    // of up to 12 characters.
    format_bounded(line, sizeof line, "  %-12s = \"%s\"\n", key, value);
    text += line;
}

static void add_text(std::string &text, const char *key, const char *value)
{
    // A blank field writes no line at all, so the file carries only the settings that were filled
    // in.
    if (!is_blank(value))
        add_line(text, key, value);
}

static void add_number(std::string &text, const char *key, int value, int unless)
{
    // `unless` is the value left unwritten: a port of 8088 writes no dbPortNum line, while 8089
    // writes dbPortNum = "8089".
    if (value == unless)
        return;
    // Sixteen bytes hold any int in decimal, since "-2147483648" is 11 characters plus the
    // terminator.
    char number[16];
    format_bounded(number, sizeof number, "%i", value);
    add_line(text, key, number);
}

static std::string database_config_text(const PlatformRecord &r)
{
    // Only dbType, dbCommand and cTypeIsStart are written even when empty; every other key depends
    // on its value.
    std::string text = "; configured by mod_config\n[dbc]\n";
    add_line(text, "dbType", r.platform_name);
    add_line(text, "dbCommand", r.command);
    add_text(text, "dbAccount", r.account);
    add_text(text, "dbBinary", r.binary);
    add_text(text, "dbUsername", r.username);
    add_text(text, "dbPassword", r.password);
    add_text(text, "dbVME", r.vme);
    add_text(text, "dbWorkingDir", r.working_dir);
    add_text(text, "dbAcctPath", r.acct_path);
    add_text(text, "dbAppName", r.app_name);
    add_text(text, "dbHostName", r.host_name);
    add_number(text, "dbPortNum", r.port, 8088);
    add_number(text, "maxRequest", r.max_request, 3000);
    add_number(text, "dbFails", r.fails, 3);
    add_number(text, "dbVarMode", r.var_mode, 0);
    add_text(text, "dbRequired", r.required);
    add_text(text, "dbEnvVars", r.env_vars);
    add_line(text, "cTypeIsStart", "true");
    return text + "\n";
}

int write_database_config(DatabaseTab &tab)
{
    char path[512];
    install_file_path(path, sizeof path, "config/dbc_database.conf");
    struct stat status;
    // Only the install directory is checked; when it is missing the message goes into tab.error
    // and 0 tells the caller that nothing was written.
    if (file_status(server_config.install_path, &status) != 0) {
        format_bounded(tab.error, sizeof tab.error, "System Error (install path ): %s", server_config.install_path);
        return 0;
    }
    // Mode 0600 keeps the file, which can hold dbPassword, readable by its owner alone; errno is
    // read straight after the failed call.
    if (!replace_file(path, database_config_text(tab.record), 0600)) {
        format_bounded(tab.error, sizeof tab.error, "System Error fopen:%s", strerror(errno));
        return 0;
    }
    return 1;
}

std::string platform_options(const char *selected)
{
    std::string options;
    // With nothing selected, a selected placeholder with an empty value comes first, so the form
    // starts on no platform.
    if (is_blank(selected))
        options = "<option value=\"\" selected>(select a platform)</option>\n";
    for (const PlatformChoice &choice : config_lists.platform_choices) {
        // The names are compared ignoring case, so "Unix" marks a choice named "UNIX".
        bool marked = !is_blank(selected) && equal_nocase(selected, choice.name);
        // Both the name and the description are escaped, so neither can break out of the attribute
        // or the option text.
        options += "<option value=\"" + html_escape(choice.name) + "\"" + (marked ? " selected" : "") + ">" +
                   html_escape(choice.description) + "</option>\n";
    }
    return options;
}

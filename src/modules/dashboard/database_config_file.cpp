// SPDX-License-Identifier: Apache-2.0
// The database tab's file config/dbc_database.conf, whose [dbc] section
// holds the settings of the configured database, and the platform
// selector that offers the platforms of the configuration.
#include "modules/dashboard/database_tab.h"

#include "base/files.h"
#include "config/config_loader.h"
#include "config/settings.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// A setting whose line would be longer than the loader reads (it would
// come back as two lines), and the longest value its line can hold.
struct TooLong {
    std::string key;
    size_t most;
};

// The file's text, and the settings that do not fit their lines.
struct ConfigText {
    std::string text;
    std::vector<TooLong> too_long;
};

} // namespace

// One line; the key padded to 12 characters. Values go in as they are:
// the loader takes the text between the outer quotes, inner quotes and all.
static void add_line(ConfigText &file, std::string_view key, std::string_view value)
{
    std::string head = format_text("  %-12s = \"", std::string(key).c_str());
    std::string line = head + std::string(value) + "\"";
    if (line.size() <= config_line_limit)
        file.text += line + "\n";
    else
        file.too_long.push_back({std::string(key), config_line_limit - head.size() - 1});
}

static void add_text(ConfigText &file, std::string_view key, std::string_view value)
{
    if (!value.empty())
        add_line(file, key, value);
}

static void add_number(ConfigText &file, std::string_view key, int value, int unless)
{
    if (value != unless)
        add_line(file, key, std::to_string(value));
}

static ConfigText database_config_text(const PlatformRecord &r)
{
    ConfigText file;
    file.text = "; configured by mod_config\n[dbc]\n";
    add_line(file, "dbType", r.platform_name);
    add_line(file, "dbCommand", r.command);
    add_text(file, "dbAccount", r.account);
    add_text(file, "dbBinary", r.binary);
    add_text(file, "dbUsername", r.username);
    add_text(file, "dbPassword", r.password);
    add_text(file, "dbVME", r.vme);
    add_text(file, "dbWorkingDir", r.working_dir);
    add_text(file, "dbAcctPath", r.acct_path);
    add_text(file, "dbAppName", r.app_name);
    add_text(file, "dbHostName", r.host_name);
    // A number the connector takes by default is left out.
    const PlatformRecord defaults;
    add_number(file, "dbPortNum", r.port, defaults.port);
    add_number(file, "maxRequest", r.max_request, defaults.max_request);
    add_number(file, "dbFails", r.fails, defaults.fails);
    add_number(file, "dbVarMode", r.var_mode.number, defaults.var_mode.number);
    add_text(file, "dbRequired", r.required);
    add_text(file, "dbEnvVars", r.env_vars);
    add_line(file, "cTypeIsStart", "true");
    file.text += "\n";
    return file;
}

static std::string too_long_rule(const TooLong &setting)
{
    return format_text("this parameter must be at most %zu characters long.", setting.most);
}

std::vector<std::pair<std::string, std::string>> overlong_settings(const PlatformRecord &record)
{
    std::vector<std::pair<std::string, std::string>> settings;
    for (const TooLong &setting : database_config_text(record).too_long)
        settings.emplace_back(setting.key, "Invalid entry, " + too_long_rule(setting));
    return settings;
}

bool write_database_config(const Settings &settings, DatabaseTab &tab)
{
    struct stat status;
    if (stat(settings.install_path.c_str(), &status) != 0) {
        tab.set_error("System Error (install path ): " + settings.install_path);
        return false;
    }
    ConfigText file = database_config_text(tab.record);
    if (!file.too_long.empty()) {
        const TooLong &setting = file.too_long.front();
        tab.set_error("Invalid entry for \"" + setting.key + "\", " + too_long_rule(setting));
        return false;
    }
    ReplaceOptions options;
    options.mode = 0600;
    ReplaceFailure failure;
    const std::string &text = file.text;
    if (replace_file(
            settings.install_file("config/dbc_database.conf"),
            [&text](int descriptor) { return write_all(descriptor, text); }, options,
            failure) != ReplaceResult::written) {
        // The system's reason (a full disk, say), and that the saved
        // settings still stand: the file is replaced whole or not at all.
        // The page names the file by its place in the installation only.
        tab.set_error(std::string("System Error fopen:") + strerror(failure.error_number) +
                      " (config/dbc_database.conf was not changed)");
        return false;
    }
    return true;
}

std::string platform_options(const Settings &settings, std::string_view selected)
{
    std::string options;
    if (selected.empty())
        options = "<option value=\"\" selected>(select a platform)</option>\n";
    for (const PlatformChoice &choice : settings.platform_choices()) {
        bool marked = !selected.empty() && equal_nocase(selected, choice.name);
        options += "<option value=\"" + html_escape(choice.name) + "\"" + (marked ? " selected" : "") + ">" +
                   html_escape(choice.description) + "</option>\n";
    }
    return options;
}

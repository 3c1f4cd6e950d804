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

// The file's text, and the first setting whose line would be longer than
// the loader reads (it would come back as two lines).
struct ConfigText {
    std::string text;
    std::string too_long;
    size_t most = 0; // the longest value that setting's line can hold
};

} // namespace

// One line; the key padded to 12 characters. Values go in as they are:
// the loader takes the text between the outer quotes, inner quotes and all.
static void add_line(ConfigText &file, std::string_view key, std::string_view value)
{
    std::string head = format_text("  %-12s = \"", std::string(key).c_str());
    std::string line = head + std::string(value) + "\"";
    if (line.size() <= config_line_limit) {
        file.text += line + "\n";
    } else if (file.too_long.empty()) {
        file.too_long = key;
        file.most = config_line_limit - head.size() - 1;
    }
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
    add_number(file, "dbPortNum", r.port, 8088);
    add_number(file, "maxRequest", r.max_request, 3000);
    add_number(file, "dbFails", r.fails, 3);
    add_number(file, "dbVarMode", r.var_mode.number, 0);
    add_text(file, "dbRequired", r.required);
    add_text(file, "dbEnvVars", r.env_vars);
    add_line(file, "cTypeIsStart", "true");
    file.text += "\n";
    return file;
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
        tab.set_error(format_text("Invalid entry for \"%s\", this parameter must be at most %zu characters long.",
                                  file.too_long.c_str(), file.most));
        return false;
    }
    std::string reason;
    if (!replace_file(settings.install_file("config/dbc_database.conf"), file.text, 0600, reason)) {
        // The page names the system's reason alone, not the file.
        tab.set_error(std::string("System Error fopen:") + strerror(errno));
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

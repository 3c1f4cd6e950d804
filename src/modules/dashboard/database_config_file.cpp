// The database tab's file config/dbc_database.conf, whose [dbc] section
// holds the settings of the configured database, and the platform
// selector that offers the platforms of the configuration.
#include "modules/dashboard/database_tab.h"

#include "modules/dashboard/config_files.h"
#include "config/config_lists.h"
#include "config/config_loader.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// The file's text, and the first setting whose line would be longer than
// the loader reads (it would come back as two lines).
struct ConfigText {
    std::string text;
    const char *too_long = nullptr;
    int most = 0; // the longest value that setting's line can hold
};

} // namespace

// One line; the key padded to 12 characters. Values go in as they are:
// the loader takes the text between the outer quotes, inner quotes and all.
static void add_line(ConfigText &file, const char *key, const char *value)
{
    char head[64];
    format_bounded(head, sizeof head, "  %-12s = \"", key);
    std::string line = head + std::string(value) + "\"";
    if (line.size() <= (size_t)config_line_limit) {
        file.text += line + "\n";
    } else if (file.too_long == nullptr) {
        file.too_long = key;
        file.most = config_line_limit - (int)strlen(head) - 1;
    }
}

static void add_text(ConfigText &file, const char *key, const char *value)
{
    if (!is_blank(value))
        add_line(file, key, value);
}

static void add_number(ConfigText &file, const char *key, int value, int unless)
{
    if (value == unless)
        return;
    char number[16];
    format_bounded(number, sizeof number, "%i", value);
    add_line(file, key, number);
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
    add_number(file, "dbVarMode", r.var_mode, 0);
    add_text(file, "dbRequired", r.required);
    add_text(file, "dbEnvVars", r.env_vars);
    add_line(file, "cTypeIsStart", "true");
    file.text += "\n";
    return file;
}

int write_database_config(DatabaseTab &tab)
{
    char path[512];
    install_file_path(path, sizeof path, "config/dbc_database.conf");
    struct stat status;
    if (file_status(server_config.install_path, &status) != 0) {
        format_bounded(tab.error, sizeof tab.error, "System Error (install path ): %s", server_config.install_path);
        return 0;
    }
    ConfigText file = database_config_text(tab.record);
    if (file.too_long != nullptr) {
        format_bounded(tab.error, sizeof tab.error,
                       "Invalid entry for \"%s\", this parameter must be at most %d characters long.", file.too_long,
                       file.most);
        return 0;
    }
    if (!replace_file(path, file.text, 0600)) {
        format_bounded(tab.error, sizeof tab.error, "System Error fopen:%s", strerror(errno));
        return 0;
    }
    return 1;
}

std::string platform_options(const char *selected)
{
    std::string options;
    if (is_blank(selected))
        options = "<option value=\"\" selected>(select a platform)</option>\n";
    for (const PlatformChoice &choice : config_lists.platform_choices) {
        bool marked = !is_blank(selected) && equal_nocase(selected, choice.name);
        options += "<option value=\"" + html_escape(choice.name) + "\"" + (marked ? " selected" : "") + ">" +
                   html_escape(choice.description) + "</option>\n";
    }
    return options;
}

// The status tab: server facts, whether the database is configured, and
// the database's report on the dashboard software and its applications.
#include "modules/dashboard/mod_config.h"

#include "server/module_table.h"
#include "platform/database_status.h"
#include "config/server_config.h"
#include "base/string_helpers.h"
#include "modules/dashboard/swap_tags.h"

#include <cstring>
#include <string>

// The handler names of the configuration, each escaped, between "<br>".
static std::string handler_list_markup()
{
    std::string list;
    const char *text = server_config.handler_list_text;
    for (;;) {
        const char *gap = strstr(text, "<br>");
        std::string name(text, gap ? (size_t)(gap - text) : strlen(text));
        list += html_escape(name.c_str());
        if (gap == nullptr)
            return list;
        list += "<br>";
        text = gap + 4;
    }
}

static void add_server_tags()
{
    add_swap_tag("[SERVER_INSTALLED_COLOR]", "green", -1);
    add_swap_tag("[SERVER_VERSION]", CXVODUZO_VERSION, -1);
    add_escaped_swap_tag("[DEFAULT_HANDLER]", server_config.default_handler);
    add_escaped_swap_tag("[DEFAULT_RESOURCE]", server_config.default_resource);
    add_swap_tag("[HANDLER_LIST]", handler_list_markup().c_str(), -1);
    char modules[512];
    module_list_text(modules, sizeof modules);
    add_swap_tag("[MODULE_LIST]", modules, -1);
}

static const char *config_color(int score)
{
    if (score == 0)
        return "green";
    return score <= 3 ? "red" : "yellow";
}

// The installer version and the applications of the database's report;
// false when no version line came.
static bool add_report_tags(const PlatformRecord *record)
{
    char version[32] = "";
    std::string apps;
    bool reported = false;
    read_status_report(record, false, [&](const char *key, const char *value) {
        if (strcmp(key, "INSTALLER-VERSION") == 0) {
            copy_bounded(version, value, sizeof version);
            reported = true;
        } else if (strcmp(key, "APP") == 0) {
            std::string entry = html_escape(value);
            if (apps.size() + entry.size() + 4 <= 1022)
                apps += (apps.empty() ? "" : "<br>") + entry;
        }
        return true;
    });
    if (!reported) {
        add_swap_tag("[CX_SOFT_COLOR]", "red", -1);
        add_swap_tag("[APP_INSTALLER_VERSION]", "Configuration or System problem", -1);
        add_swap_tag("[INSTALLED_APPS]", "Configuration or System problem", -1);
        return false;
    }
    add_swap_tag("[CX_SOFT_COLOR]", "green", -1);
    add_escaped_swap_tag("[APP_INSTALLER_VERSION]", version);
    add_swap_tag("[INSTALLED_APPS]", apps.c_str(), -1);
    return true;
}

int modconf_tab_status()
{
    add_server_tags();
    PlatformRecord record;
    int score = check_database_configured(&record);
    add_swap_tag("[DB_CONFIG_COLOR]", config_color(score), -1);
    bool healthy = score == 0;
    if (!healthy) {
        add_swap_tag("[APP_INSTALLER_VERSION]", "Database not configured", -1);
        add_swap_tag("[INSTALLED_APPS]", "Database not configured", -1);
        add_swap_tag("[CX_SOFT_COLOR]", "yellow", -1);
    } else {
        healthy = add_report_tags(&record);
    }
    add_swap_tag("[SYSTEM_STATUS_COLOR]", healthy ? "green" : "red", -1);
    return 1;
}

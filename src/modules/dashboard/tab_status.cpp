// The status tab: server facts, whether the database is configured, and
// the database's report on the dashboard software and its applications.
#include "modules/dashboard/dashboard.h"

#include "base/build_info.h"
#include "base/text.h"
#include "modules/module_names.h"
#include "platform/database_status.h"

// The longest texts of the database's report that the page shows.
constexpr size_t max_shown_version_bytes = 31;
constexpr size_t max_app_list_bytes = 1022;

// The handler names of the configuration, each escaped, between "<br>".
static std::string handler_list_markup(std::string_view text)
{
    constexpr std::string_view gap = "<br>";
    std::string list;
    for (;;) {
        size_t at = text.find(gap);
        list += html_escape(text.substr(0, at));
        if (at == std::string_view::npos)
            return list;
        list += gap;
        text.remove_prefix(at + gap.size());
    }
}

static void add_server_tags(TabPage &page)
{
    const Settings &settings = page.configuration();
    page.tags.add("[SERVER_INSTALLED_COLOR]", "green");
    page.tags.add("[SERVER_VERSION]", std::string(program_version));
    page.tags.add_escaped("[DEFAULT_HANDLER]", settings.default_handler);
    page.tags.add_escaped("[DEFAULT_RESOURCE]", settings.default_resource);
    page.tags.add("[HANDLER_LIST]", handler_list_markup(settings.handler_list_text));
    page.tags.add("[MODULE_LIST]", module_list_text());
}

static const char *config_color(int score)
{
    if (score == 0)
        return "green";
    return score <= 3 ? "red" : "yellow";
}

// The installer version and the applications of the database's report;
// false when no version line came.
static bool add_report_tags(PageTags &tags, const PlatformRecord &record)
{
    std::optional<std::string> version;
    std::string apps;
    read_status_report(record, CommandLogging::when_debugging, [&](const std::string &key, const std::string &value) {
        if (key == "INSTALLER-VERSION") {
            version = cut(value, max_shown_version_bytes);
        } else if (key == "APP") {
            std::string entry = html_escape(value);
            if (apps.size() + entry.size() + 4 <= max_app_list_bytes)
                apps += (apps.empty() ? "" : "<br>") + entry;
        }
        return true;
    });
    if (!version) {
        tags.add("[CX_SOFT_COLOR]", "red");
        tags.add("[APP_INSTALLER_VERSION]", "Configuration or System problem");
        tags.add("[INSTALLED_APPS]", "Configuration or System problem");
        return false;
    }
    tags.add("[CX_SOFT_COLOR]", "green");
    tags.add_escaped("[APP_INSTALLER_VERSION]", *version);
    tags.add("[INSTALLED_APPS]", apps);
    return true;
}

void fill_status_tab(TabPage &page)
{
    add_server_tags(page);
    PlatformRecord record;
    int score = check_database_configured(record, page.configuration());
    page.tags.add("[DB_CONFIG_COLOR]", config_color(score));
    bool healthy = score == 0;
    if (!healthy) {
        page.tags.add("[APP_INSTALLER_VERSION]", "Database not configured");
        page.tags.add("[INSTALLED_APPS]", "Database not configured");
        page.tags.add("[CX_SOFT_COLOR]", "yellow");
    } else {
        healthy = add_report_tags(page.tags, record);
    }
    page.tags.add("[SYSTEM_STATUS_COLOR]", healthy ? "green" : "red");
}

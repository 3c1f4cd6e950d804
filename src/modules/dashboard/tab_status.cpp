// SPDX-License-Identifier: Apache-2.0
// The status tab: server facts, whether the database is configured, and
// the database's report on the dashboard software and its applications.
// Each light says what it means and, when it is not green, why, with the
// way to the tab that puts it right; the next steps are those still to do.
#include "modules/dashboard/tab_page.h"

#include "base/build_info.h"
#include "base/text.h"
#include "modules/dashboard/status_lists.h"
#include "platform/database_status.h"

#include <utility>

// The longest installer version of the database's report that the page shows.
constexpr size_t max_shown_version_bytes = 31;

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

// The settings of handlers' sections that no module reads (a misspelt
// key, most likely), each escaped, one a line; "None" when there are none.
static std::string config_warnings_markup(const Settings &settings)
{
    if (settings.unknown_settings().empty())
        return "None";
    std::string list;
    for (const UnknownSetting &unknown : settings.unknown_settings())
        list += (list.empty() ? "" : "<br>") + html_escape(unknown_setting_text(unknown));
    size_t left_out = settings.unknown_setting_count() - settings.unknown_settings().size();
    if (left_out > 0)
        list += "<br>and " + std::to_string(left_out) + " more (see the log)";
    return list;
}

static void add_server_tags(TabPage &page)
{
    const Settings &settings = page.configuration();
    page.tags.add("[SERVER_INSTALLED_COLOR]", "green");
    page.tags.add("[SERVER_VERSION]", std::string(program_version));
    page.tags.add_escaped("[DEFAULT_HANDLER]", settings.default_handler);
    page.tags.add_escaped("[DEFAULT_RESOURCE]", settings.default_resource);
    page.tags.add("[HANDLER_LIST]", handler_list_markup(handler_list_text(settings.handler_names())));
    page.tags.add("[MODULE_LIST]", module_list_text());
    page.tags.add("[CONFIG_WARNINGS]", config_warnings_markup(settings));
}

namespace {

// One light of the System Health table and what it says: "Ok", or why
// not, with the way to the tab that puts it right.
struct StatusLight {
    const char *color = "green";
    std::string problem; // plain text
};

// What the database reported.
struct StatusReport {
    bool read = false; // an INSTALLER-VERSION line came
    std::string version;
    std::string app_rows;
};

} // namespace

static const char *config_color(int score)
{
    if (score == 0)
        return "green";
    return score <= 3 ? "red" : "yellow";
}

static std::string light_text(const StatusLight &light)
{
    if (light.problem.empty())
        return "Ok";
    return std::string(std::string_view(light.color) == "yellow" ? "Not set up" : "Problem") +
           " <span class=\"reason\">" + html_escape(light.problem) +
           "</span> <a href=\"/config?tab=database\">Open the Database tab</a>";
}

static StatusReport read_report(const PlatformRecord &record)
{
    StatusReport report;
    read_status_report(record, CommandLogging::when_debugging, [&](const std::string &key, const std::string &value) {
        if (key == "INSTALLER-VERSION") {
            report.read = true;
            report.version = cut(value, max_shown_version_bytes);
        } else if (key == "APP") {
            std::string row = app_table_row(value);
            if (report.app_rows.size() + row.size() + 5 <= max_app_table_bytes)
                report.app_rows += row;
        }
        return true;
    });
    return report;
}

// Why the database gave no report: the first thing that stands in its
// way. The database program has passed its check already.
static std::string report_problem(const PlatformRecord &record)
{
    if (!database_command(record, "CXAPPS.STATUS"))
        return "the database command could not be prepared (dbCommand)";
    return "the database did not report the dashboard software (no INSTALLER-VERSION from CXAPPS.STATUS)";
}

static std::string installed_apps_markup(const StatusReport &report)
{
    if (report.app_rows.empty())
        return "No Applications Installed";
    return "<table class=\"data_table\" cellspacing=\"0\"><thead><tr><th>Application Name</th>"
           "<th align=\"center\">Version</th><th align=\"center\">Handler</th></tr></thead><tbody>" +
           report.app_rows + "</tbody></table>";
}

// The steps that are still to do, in the order they are best taken.
static std::string next_steps_markup(const StatusLight &database, const StatusLight &software, bool password_set,
                                     bool apps_installed)
{
    std::string steps;
    if (!database.problem.empty())
        steps += "<li><a href=\"/config?tab=database\">Configure the database</a> and install the dashboard "
                 "software into it.</li>";
    else if (!software.problem.empty())
        steps += "<li><a href=\"/config?tab=database\">Install the dashboard software</a> into the database, or "
                 "correct its settings.</li>";
    if (!password_set)
        steps += "<li><a href=\"/config?tab=security\">Set the administrator password</a>.</li>";
    if (!apps_installed)
        steps += "<li><a href=\"/config?tab=apps\">Install applications</a> from package files.</li>";
    if (steps.empty())
        return "<p>Nothing is left to do: the server is set up and has its applications.</p>";
    return "<ul class=\"bullets\">" + steps + "</ul>";
}

void fill_status_tab(TabPage &page)
{
    add_server_tags(page);
    PlatformRecord record;
    DatabaseCheck check = check_database_setup(record, page.configuration());
    StatusLight database{config_color(check.score), check.problem};
    StatusLight software;
    StatusReport report;
    if (check.score != 0) {
        page.tags.add("[APP_INSTALLER_VERSION]", "Database not configured");
        page.tags.add("[INSTALLED_APPS]", "Database not configured");
        software = {"yellow", "the database is not configured yet"};
    } else if (report = read_report(record); !report.read) {
        page.tags.add("[APP_INSTALLER_VERSION]", "Configuration or System problem");
        page.tags.add("[INSTALLED_APPS]", "Configuration or System problem");
        software = {"red", report_problem(record)};
    } else {
        page.tags.add_escaped("[APP_INSTALLER_VERSION]", report.version);
        page.tags.add("[INSTALLED_APPS]", installed_apps_markup(report));
    }
    // The first row that is not "Ok", in its own colour: nothing chosen
    // yet is "Not set up", not a problem.
    StatusLight system = !database.problem.empty() ? database : software;
    const std::pair<const char *, const StatusLight &> lights[] = {
        {"SYSTEM_STATUS", system}, {"DB_CONFIG", database}, {"CX_SOFT", software}};
    for (const auto &[name, light] : lights) {
        page.tags.add("[" + std::string(name) + "_COLOR]", light.color);
        page.tags.add("[" + std::string(name) + "_TEXT]", light_text(light));
    }
    page.tags.add("[NEXT_STEPS]", next_steps_markup(database, software, page.settings.password_set,
                                                    report.read && !report.app_rows.empty()));
}

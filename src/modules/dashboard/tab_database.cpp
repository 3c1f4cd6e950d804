// The database tab: choosing a platform, saving its parameters and
// installing the dashboard software into the database; its page shows the
// platform's own forms and help from the platform's directory.
#include "modules/dashboard/mod_config.h"

#include "modules/dashboard/config_files.h"
#include "config/config_lists.h"
#include "config/config_loader.h"
#include "modules/dashboard/database_tab.h"
#include "base/string_helpers.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

static DatabaseMode submitted_mode()
{
    char submit[1024] = "", feature[1024] = "";
    get_form_var("submit_form", submit, sizeof submit);
    if (strncmp(submit, "true", 4) != 0)
        return DatabaseMode::display;
    get_form_var("feature", feature, sizeof feature);
    if (strncmp(feature, "install_dashboard", 17) == 0)
        return DatabaseMode::install;
    if (strncmp(feature, "database_setup", 14) == 0)
        return DatabaseMode::setup;
    if (strncmp(feature, "database_platform", 17) == 0)
        return DatabaseMode::platform;
    return DatabaseMode::display;
}

// Reads core/<platform>/platform.conf into the platform defaults. A name
// that could leave core/ is not used for any path.
static void load_platform(DatabaseTab &tab)
{
    const char *name = tab.record.platform_name;
    if (is_blank(name))
        return;
    if (!plain_name(name)) {
        copy_bounded(tab.error, "Invalid database platform name.", sizeof tab.error);
        return;
    }
    platform_directory(tab.directory, sizeof tab.directory, name);
    char path[512];
    format_bounded(path, sizeof path, "%s/platform.conf", tab.directory);
    struct stat status;
    if (file_status(path, &status) != 0)
        format_bounded(tab.error, sizeof tab.error, "Internal Error: platform configuration file \"%s\" not found.", path);
    else if (!load_config(path))
        format_bounded(tab.error, sizeof tab.error, "Internal Error: platform configuration file \"%s\" is corrupt.", path);
    else
        tab.loaded = true;
}

// A setting's value by the tab's rule: the platform default for a newly
// chosen platform, else the [dbc] setting, else the platform default.
// 1 when the value came from the platform defaults.
static int pick_value(const DatabaseTab &tab, const char *key, char *out, int capacity)
{
    out[0] = '\0';
    if (tab.changed) {
        get_platform_default(key, out, capacity);
        return 1;
    }
    if (get_module_setting("dbc", key, out, capacity))
        return 0;
    if (strcmp(key, "dbAccount") == 0 && get_module_setting("dbc", "d3Account", out, capacity))
        return 0;
    return tab.loaded && get_platform_default(key, out, capacity);
}

static void remove_trailing_slashes(char *text)
{
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == '/')
        text[--length] = '\0';
}

static void fill_record(DatabaseTab &tab)
{
    PlatformRecord &r = tab.record;
    struct {
        const char *key;
        char *field;
    } const texts[] = {
        {"dbBinary", r.binary},       {"dbCommand", r.command},     {"dbRequired", r.required},
        {"dbEnvVars", r.env_vars},    {"dbAccount", r.account},     {"dbUsername", r.username},
        {"dbPassword", r.password},   {"dbWorkingDir", r.working_dir}, {"dbAcctPath", r.acct_path},
        {"dbVME", r.vme},             {"dbAppName", r.app_name},    {"dbHostName", r.host_name},
    };
    for (const auto &text : texts) {
        bool from_defaults = pick_value(tab, text.key, text.field, 1024);
        if (from_defaults && (text.field == r.working_dir || text.field == r.acct_path))
            remove_trailing_slashes(text.field);
    }
    struct {
        const char *key;
        int *number;
    } const numbers[] = {{"dbPortNum", &r.port}, {"dbFails", &r.fails}, {"maxRequest", &r.max_request},
                         {"dbVarMode", &r.var_mode}};
    for (const auto &number : numbers) {
        char value[1024];
        pick_value(tab, number.key, value, sizeof value);
        if (!is_blank(value))
            *number.number = atoi(value);
    }
}

static void read_account_defaults(DatabaseTab &tab)
{
    get_platform_default("dm_acct_name", tab.dm_acct_name, sizeof tab.dm_acct_name);
    get_platform_default("dm_acct_pass", tab.dm_acct_pass, sizeof tab.dm_acct_pass);
    get_platform_default("dm_username", tab.dm_username, sizeof tab.dm_username);
    get_platform_default("dm_password", tab.dm_password, sizeof tab.dm_password);
    get_platform_default("dm_behavior", tab.dm_behavior, sizeof tab.dm_behavior);
}

static void prepare(DatabaseTab &tab)
{
    reset_dashboard_platform(&tab.record);
    copy_bounded(tab.error, "Unknown Error", sizeof tab.error);
    tab.success = true;
    tab.mode = submitted_mode();
    clear_platform_defaults();
    char configured[1024] = "";
    get_module_setting("dbc", "dbType", configured, sizeof configured);
    if (tab.mode == DatabaseMode::platform) {
        get_form_var("dbtype", tab.record.platform_name, sizeof tab.record.platform_name);
        tab.changed = strcmp(tab.record.platform_name, configured) != 0;
    } else {
        copy_bounded(tab.record.platform_name, configured, sizeof tab.record.platform_name);
    }
    load_platform(tab);
    if (!tab.loaded) {
        tab.changed = false;
        tab.success = false;
    }
    fill_record(tab);
    copy_bounded(tab.package, tab.directory, sizeof tab.package);
    if (!is_blank(tab.record.platform_name))
        read_account_defaults(tab);
}

// --- form fields ---------------------------------------------------------------------

// A form field into `out` when it was sent; a line break in it fails the
// tab, since the value would start a new line in the file.
static bool take_field(DatabaseTab &tab, const char *name, char *out, int capacity)
{
    char value[1024];
    if (!get_form_var(name, value, sizeof value))
        return false;
    if (holds_line_break(value) && !tab.line_break) {
        tab.line_break = true;
        format_bounded(tab.error, sizeof tab.error, "Invalid entry for \"%s\", line breaks are not allowed.", name);
    }
    copy_bounded(out, value, capacity);
    return true;
}

static void take_path_field(DatabaseTab &tab, const char *name, char *out, int capacity)
{
    if (take_field(tab, name, out, capacity))
        remove_trailing_slashes(out);
}

static void take_number_field(DatabaseTab &tab, const char *name, int *number)
{
    char value[1024] = "";
    if (take_field(tab, name, value, sizeof value) && !is_blank(value))
        *number = atoi(value);
}

static void read_setup_form(DatabaseTab &tab)
{
    PlatformRecord &r = tab.record;
    r.binary[0] = '\0';
    take_field(tab, "dbbinary", r.binary, sizeof r.binary);
    struct {
        const char *name;
        char *field;
    } const texts[] = {
        {"dbaccount", r.account}, {"dbusername", r.username}, {"dbpassword", r.password}, {"dbvme", r.vme},
        {"dbappname", r.app_name}, {"dbhostname", r.host_name}, {"dbenvvars", r.env_vars},
    };
    for (const auto &text : texts)
        take_field(tab, text.name, text.field, 1024);
    take_path_field(tab, "dbworkingdir", r.working_dir, sizeof r.working_dir);
    take_path_field(tab, "dbacctpath", r.acct_path, sizeof r.acct_path);
    take_number_field(tab, "dbportnum", &r.port);
    take_number_field(tab, "dbfails", &r.fails);
    take_number_field(tab, "maxrequest", &r.max_request);
}

static void read_install_form(DatabaseTab &tab)
{
    tab.package[0] = '\0';
    take_path_field(tab, "db_package", tab.package, sizeof tab.package);
    take_path_field(tab, "dbacctpath", tab.record.acct_path, sizeof tab.record.acct_path);
    struct {
        const char *name;
        char *field;
        int capacity;
    } const values[] = {
        {"dm_username", tab.dm_username, sizeof tab.dm_username},
        {"dm_password", tab.dm_password, sizeof tab.dm_password},
        {"dm_acct_pass", tab.dm_acct_pass, sizeof tab.dm_acct_pass},
        {"dm_behavior", tab.dm_behavior, sizeof tab.dm_behavior},
    };
    for (const auto &value : values) {
        value.field[0] = '\0';
        take_field(tab, value.name, value.field, value.capacity);
    }
}

// --- modes ---------------------------------------------------------------------------

static void add_fragment_tags(const DatabaseTab &tab)
{
    if (is_blank(tab.directory)) {
        add_swap_tag("[DBCONFIG]", " ", 1);
        add_swap_tag("[DBHELP]", " ", 1);
        return;
    }
    add_swap_tag_from_file("[DBCONFIG]", tab.directory, "dbconfig.html", nullptr);
    add_swap_tag_from_file("[DBHELP]", tab.directory, "dbhelp.html", nullptr);
}

static void add_outcome_tags(const DatabaseTab &tab, const std::string &passfail, bool ok_to_install)
{
    add_swap_tag("[PASSFAIL]", passfail.c_str(), -1);
    add_results_tag(tab.results);
    add_fragment_tags(tab);
    add_swap_tag("[DBINSTALL]", ok_to_install ? "<div class=\"ok_to_install\"></div>" : " ", -1);
}

static void choose_platform(DatabaseTab &tab)
{
    bool written = write_database_config(tab);
    add_outcome_tags(tab, written ? " " : error_panel(tab.error), false);
}

static void save_parameters(DatabaseTab &tab)
{
    read_setup_form(tab);
    const PlatformRecord &r = tab.record;
    tab.success = !tab.line_break && check_required_parameters(&r, tab.error, sizeof tab.error);
    if (tab.success && (r.fails < 1 || r.fails > 999)) {
        tab.success = false;
        copy_bounded(tab.error, "Invalid entry for \"DB Retrys\", this parameter must be between 1 and 999.",
                     sizeof tab.error);
    }
    if (tab.success && (r.max_request < 128 || r.max_request > 8192)) {
        tab.success = false;
        copy_bounded(tab.error, "Invalid entry for \"Segment Size\", this parameter must be between 128 and 8192.",
                     sizeof tab.error);
    }
    if (tab.success)
        tab.success = write_database_config(tab);
    if (tab.success)
        add_outcome_tags(tab, success_panel("Thank you, your changes have been saved."), true);
    else
        add_outcome_tags(tab, error_panel(tab.error), false);
}

static void install_software(DatabaseTab &tab)
{
    read_install_form(tab);
    char version[33] = "";
    install_dashboard_software(tab, version, sizeof version);
    std::string passfail;
    if (tab.success)
        passfail = success_panel(("Thank you, the dashboard software has been successfully installed.<br><b>(Version: " +
                                  html_escape(version) + ")</b>").c_str());
    else
        passfail = error_panel(tab.error);
    add_outcome_tags(tab, passfail, true);
}

// --- the page ------------------------------------------------------------------------

static void add_number_tag(const char *tag, int number)
{
    char text[16];
    format_bounded(text, sizeof text, "%i", number);
    add_swap_tag(tag, text, -1);
}

static void add_field_tags(const DatabaseTab &tab)
{
    const PlatformRecord &r = tab.record;
    struct {
        const char *tag;
        const char *value;
    } const texts[] = {
        {"[DBBINARY]", r.binary},     {"[DBWORKINGDIR]", r.working_dir}, {"[DBACCTPATH]", r.acct_path},
        {"[DBUSERNAME]", r.username}, {"[DBPASSWORD]", r.password},      {"[DBACCOUNT]", r.account},
        {"[DBVME]", r.vme},           {"[DBAPPNAME]", r.app_name},       {"[DBHOSTNAME]", r.host_name},
        {"[DBENVVARS]", r.env_vars},
    };
    for (const auto &text : texts)
        add_escaped_swap_tag(text.tag, text.value);
    add_number_tag("[DBPORTNUM]", r.port);
    add_number_tag("[MAXREQUEST]", r.max_request);
    add_number_tag("[DBFAILS]", r.fails);
    add_escaped_swap_tag("[DM_USERNAME]", tab.dm_username);
    add_escaped_swap_tag("[DM_PASSWORD]", tab.dm_password);
    add_escaped_swap_tag("[DM_ACCT_NAME]", tab.dm_acct_name);
    add_escaped_swap_tag("[DM_ACCT_PASS]", tab.dm_acct_pass);
    add_escaped_swap_tag("[DB_PACKAGE]", tab.package);
    bool logto = strcmp(tab.dm_behavior, "logto") == 0;
    add_swap_tag("[DMB_LOGTO]", logto ? "SELECTED" : " ", -1);
    add_swap_tag("[DMB_PROMPT]", logto ? " " : "SELECTED", -1);
    add_swap_tag("[DBPLATFORM_OPTIONS]", platform_options(r.platform_name).c_str(), -1);
}

int modconf_tab_database()
{
    DatabaseTab tab{};
    prepare(tab);
    if (tab.mode == DatabaseMode::platform && tab.loaded)
        choose_platform(tab);
    else if (tab.mode == DatabaseMode::setup)
        save_parameters(tab);
    else if (tab.mode == DatabaseMode::install)
        install_software(tab);
    else
        add_outcome_tags(tab, " ", false);
    add_field_tags(tab);
    return 1;
}

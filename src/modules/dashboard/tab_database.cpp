// SPDX-License-Identifier: Apache-2.0
// The database tab: choosing a platform, saving its parameters and
// installing the dashboard software into the database; its page shows the
// platform's own forms and help from the platform's directory.
#include "modules/dashboard/database_tab.h"

#include "config/config_loader.h"
#include "config/settings.h"
#include "modules/dashboard/config_files.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sys/stat.h>

static DatabaseMode submitted_mode(const RequestVariables &variables)
{
    if (!variables.form_text("submit_form").starts_with("true"))
        return DatabaseMode::display;
    std::string feature = variables.form_text("feature");
    if (feature.starts_with("install_dashboard"))
        return DatabaseMode::install;
    if (feature.starts_with("database_setup"))
        return DatabaseMode::setup;
    if (feature.starts_with("database_platform"))
        return DatabaseMode::platform;
    return DatabaseMode::display;
}

// Reads core/<platform>/platform.conf into the tab's own settings (with
// the installation's paths, for its includes). A name that could leave
// core/ is not used for any path.
static void load_platform(const Settings &settings, DatabaseTab &tab)
{
    std::string_view name = tab.record.platform_name;
    if (name.empty())
        return;
    if (!plain_name(name)) {
        tab.set_error("Invalid database platform name.");
        return;
    }
    tab.directory = platform_directory(settings, name);
    std::string path = tab.directory + "/platform.conf";
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        tab.set_error("Internal Error: platform configuration file \"" + path + "\" not found.");
        return;
    }
    tab.platform.install_path = settings.install_path;
    // The loader logs why it failed.
    if (!load_config(tab.platform, path).ok()) {
        tab.set_error("Internal Error: platform configuration file \"" + path + "\" is corrupt.");
        return;
    }
    tab.loaded = true;
}

namespace {

struct PickedValue {
    std::string text;
    bool from_defaults;
};

} // namespace

// A setting's value by the tab's rule: the platform default for a newly
// chosen platform, else the [dbc] setting, else the platform default.
static PickedValue pick_value(const Settings &settings, const DatabaseTab &tab, std::string_view key)
{
    if (tab.changed)
        return {tab.platform.platform_default(key).value_or(""), true};
    std::optional<std::string> value = settings.module_setting(database_section, key);
    if (!value && key == "dbAccount")
        value = settings.module_setting(database_section, "d3Account");
    if (value)
        return {*value, false};
    value = tab.loaded ? tab.platform.platform_default(key) : std::nullopt;
    return {value.value_or(""), value.has_value()};
}

static std::string without_trailing_slashes(std::string text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

namespace {

struct TextField {
    std::string_view key;
    std::string &field;
};

} // namespace

static void fill_record(const Settings &settings, DatabaseTab &tab)
{
    PlatformRecord &r = tab.record;
    const TextField texts[] = {
        {"dbBinary", r.binary},     {"dbCommand", r.command},        {"dbRequired", r.required},
        {"dbEnvVars", r.env_vars},  {"dbAccount", r.account},        {"dbUsername", r.username},
        {"dbPassword", r.password}, {"dbWorkingDir", r.working_dir}, {"dbAcctPath", r.acct_path},
        {"dbVME", r.vme},           {"dbAppName", r.app_name},       {"dbHostName", r.host_name},
    };
    for (const auto &text : texts) {
        PickedValue value = pick_value(settings, tab, text.key);
        bool is_path = text.key == "dbWorkingDir" || text.key == "dbAcctPath";
        text.field = platform_text(value.from_defaults && is_path ? without_trailing_slashes(value.text) : value.text);
    }
    const struct {
        std::string_view key;
        int &number;
    } numbers[] = {
        {"dbPortNum", r.port}, {"dbFails", r.fails}, {"maxRequest", r.max_request}, {"dbVarMode", r.var_mode.number}};
    for (const auto &number : numbers) {
        std::string value = pick_value(settings, tab, number.key).text;
        if (!value.empty())
            number.number = atoi(value.c_str());
    }
}

static void read_account_defaults(DatabaseTab &tab)
{
    auto platform_default = [&tab](std::string_view key) { return tab.platform.platform_default(key).value_or(""); };
    tab.install.dm_acct_name = platform_default("dm_acct_name");
    tab.install.dm_acct_pass = platform_default("dm_acct_pass");
    tab.install.dm_username = platform_default("dm_username");
    tab.install.dm_password = platform_default("dm_password");
    tab.dm_behavior = platform_default("dm_behavior");
}

// The platform the form names: the selector's choice, or the platform
// whose parameters a save sends (a form without one saves the configured
// platform's).
static std::optional<std::string> chosen_platform(DatabaseMode mode, const RequestVariables &variables)
{
    if (mode == DatabaseMode::platform)
        return variables.form_text("dbtype");
    std::optional<std::string> named = variables.form_value("dbtype");
    if (mode == DatabaseMode::setup && named && !named->empty())
        return named;
    return std::nullopt;
}

static void prepare(TabPage &page, DatabaseTab &tab)
{
    const Settings &settings = page.configuration();
    tab.record = dashboard_platform();
    tab.mode = submitted_mode(page.variables);
    const std::string &configured = page.settings.database_platform;
    if (std::optional<std::string> chosen = chosen_platform(tab.mode, page.variables)) {
        tab.record.platform_name = platform_text(*chosen);
        tab.changed = tab.record.platform_name != configured;
        tab.other_platform = tab.changed;
    } else {
        tab.record.platform_name = platform_text(configured);
    }
    load_platform(settings, tab);
    if (!tab.loaded) {
        tab.changed = false;
        tab.success = false;
    }
    fill_record(settings, tab);
    tab.install.package = tab.directory;
    if (!tab.record.platform_name.empty())
        read_account_defaults(tab);
}

// --- form fields ---------------------------------------------------------------------

// The number fields of the parameter form, with the values they take.
struct NumberField {
    std::string_view name; // in the form
    std::string_view tag;
    int PlatformRecord::*number;
    int least, most;
};
constexpr NumberField number_fields[] = {
    {"dbportnum", "[DBPORTNUM]", &PlatformRecord::port, 1, 65535},
    {"dbfails", "[DBFAILS]", &PlatformRecord::fails, 1, 999},
    {"maxrequest", "[MAXREQUEST]", &PlatformRecord::max_request, 128, 8192},
};

static std::string number_rule(const NumberField &field, std::string_view what)
{
    return "Invalid entry, this parameter must be " + std::string(what) + "between " + std::to_string(field.least) +
           " and " + std::to_string(field.most) + ".";
}

// A decimal number, nothing else around it but blanks; none for other
// text and for a number beyond int.
static std::optional<int> decimal_number(std::string_view text)
{
    text = trim_view(text);
    int number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// A form field when it was sent; a line break in it fails the tab, since
// the value would start a new line in the file.
static std::optional<std::string> take_field(const RequestVariables &variables, DatabaseTab &tab, std::string_view name)
{
    std::optional<std::string> value = variables.form_value(name);
    if (value && holds_line_break(*value)) {
        if (!tab.line_break)
            tab.set_error("Invalid entry for \"" + std::string(name) + "\", line breaks are not allowed.");
        tab.line_break = true;
        tab.add_problem(name, "Invalid entry, line breaks are not allowed.");
    }
    return value;
}

static void take_text(const RequestVariables &variables, DatabaseTab &tab, std::string_view name, std::string &field)
{
    if (std::optional<std::string> value = take_field(variables, tab, name))
        field = *value;
}

static void take_record_text(const RequestVariables &variables, DatabaseTab &tab, std::string_view name,
                             std::string &field)
{
    if (std::optional<std::string> value = take_field(variables, tab, name))
        field = platform_text(*value);
}

static void take_record_path(const RequestVariables &variables, DatabaseTab &tab, std::string_view name,
                             std::string &field)
{
    if (std::optional<std::string> value = take_field(variables, tab, name))
        field = platform_text(without_trailing_slashes(*value));
}

// A number field that was sent is shown back as it was typed; text that
// is not a number fails the field and leaves the record's number as it was.
static void take_number(const RequestVariables &variables, DatabaseTab &tab, const NumberField &field)
{
    std::optional<std::string> value = take_field(variables, tab, field.name);
    if (!value || value->empty())
        return;
    tab.typed_numbers.emplace_back(std::string(field.name), *value);
    if (std::optional<int> number = decimal_number(*value))
        tab.record.*field.number = *number;
    else
        tab.add_problem(field.name, number_rule(field, "a number "));
}

static void read_setup_form(const RequestVariables &variables, DatabaseTab &tab)
{
    PlatformRecord &r = tab.record;
    r.binary.clear();
    take_record_text(variables, tab, "dbbinary", r.binary);
    const TextField texts[] = {
        {"dbaccount", r.account},  {"dbusername", r.username},  {"dbpassword", r.password}, {"dbvme", r.vme},
        {"dbappname", r.app_name}, {"dbhostname", r.host_name}, {"dbenvvars", r.env_vars},
    };
    for (const auto &text : texts)
        take_record_text(variables, tab, text.key, text.field);
    take_record_path(variables, tab, "dbworkingdir", r.working_dir);
    take_record_path(variables, tab, "dbacctpath", r.acct_path);
    for (const NumberField &field : number_fields)
        take_number(variables, tab, field);
}

static void read_install_form(const RequestVariables &variables, DatabaseTab &tab)
{
    std::optional<std::string> package = take_field(variables, tab, "db_package");
    tab.install.package = package ? without_trailing_slashes(*package) : "";
    take_record_path(variables, tab, "dbacctpath", tab.record.acct_path);
    const struct {
        std::string_view name;
        std::string &field;
    } values[] = {
        {"dm_username", tab.install.dm_username},
        {"dm_password", tab.install.dm_password},
        {"dm_acct_pass", tab.install.dm_acct_pass},
        {"dm_behavior", tab.dm_behavior},
    };
    for (const auto &value : values) {
        value.field.clear();
        take_text(variables, tab, value.name, value.field);
    }
}

// --- modes ---------------------------------------------------------------------------

static void add_fragment_tags(PageTags &tags, const DatabaseTab &tab)
{
    if (tab.directory.empty()) {
        tags.add_blank("[DBCONFIG]");
        tags.add_blank("[DBHELP]");
        return;
    }
    tags.add_fragment_file("[DBCONFIG]", tab.directory, "dbconfig.html", "");
    tags.add_fragment_file("[DBHELP]", tab.directory, "dbhelp.html", "");
}

// The installation form shows while the platform on the page is the one
// saved: not for another one chosen but not saved yet, and not beside
// entries that a save refused (it would install with them).
enum class InstallForm { hidden, shown };

static InstallForm saved_platform_form(const TabPage &page, const DatabaseTab &tab)
{
    bool saved = tab.loaded && !tab.other_platform && !page.settings.database_platform.empty();
    return saved ? InstallForm::shown : InstallForm::hidden;
}

static void add_outcome_tags(PageTags &tags, const DatabaseTab &tab, const std::string &passfail, InstallForm form)
{
    tags.add("[PASSFAIL]", passfail);
    add_results_tag(tags, tab.results);
    add_fragment_tags(tags, tab);
    tags.add("[DBINSTALL]", form == InstallForm::shown ? "<div class=\"ok_to_install\"></div>" : " ");
}

// A form field's name as a setting's key spells it in lower case.
static std::string form_field(std::string_view key)
{
    std::string field(key);
    for (char &c : field)
        c = (char)tolower((unsigned char)c);
    return field;
}

// Every check of the parameters to save, each failed field with its
// message: the first that a field fails. The checks of the status tab
// come among them, so that no save leaves every request failing.
static void check_parameters(DatabaseTab &tab)
{
    const PlatformRecord &r = tab.record;
    for (const ParameterProblem &missing : missing_required_parameters(r))
        tab.add_problem(form_field(missing.key), missing.message);
    for (const NumberField &field : number_fields) {
        int number = r.*field.number;
        if (number < field.least || number > field.most)
            tab.add_problem(field.name, number_rule(field, ""));
    }
    for (const ParameterProblem &unusable : unusable_parameters(r))
        tab.add_problem(form_field(unusable.key), unusable.message);
    for (auto &[key, message] : overlong_settings(r))
        tab.add_problem(form_field(key), message);
}

// The label that the platform's form gives the field `name`: the text of
// the <label> for the id of the element of that name; empty when none.
static std::string form_label(std::string_view form, std::string_view name)
{
    size_t at = form.find("name=\"" + std::string(name) + "\"");
    size_t start = at == std::string_view::npos ? at : form.rfind('<', at);
    size_t end = at == std::string_view::npos ? at : form.find('>', at);
    if (start == std::string_view::npos || end == std::string_view::npos)
        return "";
    std::string_view element = form.substr(start, end - start);
    size_t id = element.find(" id=\"");
    size_t id_end = id == std::string_view::npos ? id : element.find('"', id + 5);
    if (id_end == std::string_view::npos)
        return "";
    std::string label_tag = "<label for=\"" + std::string(element.substr(id + 5, id_end - id - 5)) + "\">";
    size_t label = form.find(label_tag);
    size_t label_end = label == std::string_view::npos ? label : form.find("</label>", label);
    if (label_end == std::string_view::npos)
        return "";
    label += label_tag.size();
    std::string_view text = trim_view(form.substr(label, label_end - label));
    while (!text.empty() && text.back() == ':')
        text.remove_suffix(1);
    return std::string(trim_view(text));
}

// The failed fields in the order of the platform's form, each with the
// label the form gives it (else its name); fields the form lacks come last.
static std::string problems_panel(const DatabaseTab &tab)
{
    std::string form = tab.directory.empty() ? "" : read_page_fragment(tab.directory + "/dbconfig.html").value_or("");
    std::vector<std::pair<size_t, FieldError>> placed;
    for (const FieldError &problem : tab.problems) {
        FieldError shown = problem;
        shown.label = form_label(form, problem.field);
        if (shown.label.empty())
            shown.label = html_escape(problem.field);
        placed.emplace_back(form.find("name=\"" + problem.field + "\""), shown);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<FieldError> ordered;
    ordered.reserve(placed.size());
    for (auto &[position, problem] : placed)
        ordered.push_back(std::move(problem));
    return field_errors_panel(ordered);
}

static void save_parameters(TabPage &page, DatabaseTab &tab)
{
    read_setup_form(page.variables, tab);
    // A platform without a list of required parameters is not saved (the
    // error text tells why), and neither is another one that cannot be loaded.
    bool checked = !tab.record.required.empty() && (tab.loaded || !tab.other_platform);
    if (checked)
        check_parameters(tab);
    tab.success = checked && tab.problems.empty();
    tab.awaiting_confirmation = tab.success && tab.other_platform && !page.settings.database_platform.empty() &&
                                page.variables.form_text("confirm_platform") != tab.record.platform_name;
    if (tab.success && !tab.awaiting_confirmation)
        tab.success = write_database_config(page.configuration(), tab);
    if (tab.awaiting_confirmation)
        add_outcome_tags(page.tags, tab, " ", InstallForm::hidden);
    else if (tab.success)
        add_outcome_tags(page.tags, tab, success_panel("Thank you, your changes have been saved."), InstallForm::shown);
    else if (!tab.problems.empty())
        add_outcome_tags(page.tags, tab, problems_panel(tab), InstallForm::hidden);
    else
        add_outcome_tags(page.tags, tab, error_panel(tab.error), InstallForm::hidden);
}

static void install_software(TabPage &page, DatabaseTab &tab)
{
    read_install_form(page.variables, tab);
    std::optional<std::string> version = install_dashboard_software(tab.platform, tab);
    std::string passfail =
        version ? success_panel("Thank you, the dashboard software has been successfully installed.<br><b>(Version: " +
                                html_escape(*version) + ")</b>")
                : error_panel(tab.error);
    add_outcome_tags(page.tags, tab, passfail, InstallForm::shown);
}

// --- the page ------------------------------------------------------------------------

static void add_field_tags(TabPage &page, const DatabaseTab &tab)
{
    const PlatformRecord &r = tab.record;
    const struct {
        std::string_view tag;
        std::string_view value;
    } texts[] = {
        {"[DBBINARY]", r.binary},     {"[DBWORKINGDIR]", r.working_dir}, {"[DBACCTPATH]", r.acct_path},
        {"[DBUSERNAME]", r.username}, {"[DBPASSWORD]", r.password},      {"[DBACCOUNT]", r.account},
        {"[DBVME]", r.vme},           {"[DBAPPNAME]", r.app_name},       {"[DBHOSTNAME]", r.host_name},
        {"[DBENVVARS]", r.env_vars},
    };
    PageTags &tags = page.tags;
    for (const auto &text : texts)
        tags.add_escaped(text.tag, text.value);
    for (const NumberField &field : number_fields)
        tags.add_escaped(field.tag, tab.typed_number(field.name).value_or(std::to_string(r.*field.number)));
    tags.add_escaped("[DM_USERNAME]", tab.install.dm_username);
    tags.add_escaped("[DM_PASSWORD]", tab.install.dm_password);
    tags.add_escaped("[DM_ACCT_NAME]", tab.install.dm_acct_name);
    tags.add_escaped("[DM_ACCT_PASS]", tab.install.dm_acct_pass);
    tags.add_escaped("[DB_PACKAGE]", tab.install.package);
    bool logto = tab.dm_behavior == "logto";
    tags.add("[DMB_LOGTO]", logto ? "SELECTED" : " ");
    tags.add("[DMB_PROMPT]", logto ? " " : "SELECTED");
    tags.add("[DBPLATFORM_OPTIONS]", platform_options(page.configuration(), r.platform_name));
}

static std::string platform_title(const Settings &settings, std::string_view name)
{
    for (const PlatformChoice &choice : settings.platform_choices())
        if (choice.name == name && !choice.description.empty())
            return "<b>" + html_escape(choice.description) + "</b>";
    return "<b>" + html_escape(name) + "</b>";
}

// "[DBSWITCH]": the platform that the parameter form saves (the form
// "database_setup" of the platform's dbconfig.html), and, when it is not
// the configured one, a note that nothing is saved yet or the
// confirmation that saving it replaces the configured platform.
static void add_switch_tag(TabPage &page, const DatabaseTab &tab)
{
    const std::string &name = tab.record.platform_name;
    if (!tab.loaded) {
        page.tags.add_blank("[DBSWITCH]");
        return;
    }
    std::string text =
        "<input type=\"hidden\" name=\"dbtype\" value=\"" + html_escape(name) + "\" form=\"database_setup\" />\n";
    const std::string &configured = page.settings.database_platform;
    std::string chosen = platform_title(page.configuration(), name);
    std::string current = platform_title(page.configuration(), configured);
    if (tab.awaiting_confirmation) {
        text += "<div id=\"confirm_switch\" class=\"panel confirm_switch\">\n<h2>Switch the database platform?</h2>\n"
                "<p>The server uses " +
                current + " now. Saving these parameters switches it to " + chosen +
                ": from the next request on, every application served through the database runs on it.</p>\n"
                "<div class=\"form_actions\"><button type=\"submit\" form=\"database_setup\" "
                "name=\"confirm_platform\" value=\"" +
                html_escape(name) +
                "\">Switch and save</button> <a class=\"button secondary\" href=\"/config?tab=database\">Cancel</a>"
                "</div>\n</div>\n";
    } else if (tab.mode == DatabaseMode::platform && tab.other_platform && !configured.empty()) {
        text += "<div class=\"status yellow switch_note\"> <p>" + chosen +
                " is shown with its defaults and nothing is saved: the server uses " + current +
                " until you save these parameters.</p></div>\n";
    }
    page.tags.add("[DBSWITCH]", text);
}

void fill_database_tab(TabPage &page)
{
    DatabaseTab tab;
    prepare(page, tab);
    if (tab.mode == DatabaseMode::setup)
        save_parameters(page, tab);
    else if (tab.mode == DatabaseMode::install)
        install_software(page, tab);
    else
        add_outcome_tags(page.tags, tab, " ", saved_platform_form(page, tab));
    add_switch_tag(page, tab);
    add_field_tags(page, tab);
}

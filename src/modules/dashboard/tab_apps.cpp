// SPDX-License-Identifier: Apache-2.0
// The apps tab: the applications that the database reports, and the
// installation of an application package that lies on the server. A
// package is read with the program's own readpkg sub-mode, extracted into
// docroot with its unarchive sub-mode, installed into the database with
// the platform's CXAPPS.INSTALLER, and may bring a handler file that is
// copied into config/ and included into the main configuration.
#include "modules/dashboard/tab_page.h"

#include "base/child_process.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "config/config_loader.h"
#include "config/settings.h"
#include "modules/dashboard/config_files.h"
#include "platform/database_status.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The longest values of a package's description that are kept.
constexpr size_t max_title_bytes = 127;
constexpr size_t max_version_bytes = 31;
constexpr size_t max_package_handler_bytes = 31;
constexpr size_t max_package_handler_file_bytes = 63;
// The longest line of a package's description that is read.
constexpr size_t max_description_line_bytes = 1023;
// The archive tools keep a path in a record of 256 characters and cut a
// longer one silently, so that they would work on another file; the
// paths handed to them are kept shorter than that.
constexpr size_t archive_tool_path_limit = 255;

namespace {

struct AppInstall {
    AppInstall(const Settings &settings, const PlatformRecord &record) : settings(settings), record(record) {}

    const Settings &settings;
    const PlatformRecord &record;
    std::string package;
    std::string title;
    std::string version;
    std::string handler;      // HANDLER-NAME: the application's directory under docroot/
    std::string handler_file; // INSTALL-HANDLER-FILE, optional
    bool success = true;
    std::string error;
    ResultsText results;
    std::string outcome; // the line above the results: installed or not, and why

    void fail(std::string_view message)
    {
        success = false;
        error = cut(message, max_error_text_bytes);
    }
    // The program itself, in the installation's bin/.
    std::string own_program() const { return settings.install_file("bin/cxvoduzo"); }
    std::string docroot() const { return settings.install_file("docroot"); }
};

} // namespace

// The files in config/ that the dashboard itself writes: the database
// settings and the administrator's password.
static bool dashboard_file(std::string_view name)
{
    return equal_nocase(name, "dbc_database.conf") || equal_nocase(name, "admin_password.conf");
}

// Starts the program with `arguments` (the sub-mode first).
static ChildProcess start_sub_mode(const std::string &program, std::initializer_list<std::string> arguments)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments);
    return ChildProcess::program(argv);
}

// Whether a read gave a line of the output; a last line without a line
// feed counts too when the output is read to its end.
static bool got_line(ChildProcess::Read read, int seconds)
{
    return read == ChildProcess::Read::line ||
           (read == ChildProcess::Read::last_line && seconds == ChildProcess::no_deadline);
}

static void check_package(AppInstall &app)
{
    std::string docroot = app.docroot();
    struct stat status;
    if (app.package.size() > archive_tool_path_limit)
        app.fail("Invalid package file '" + app.package + "'.");
    else if (!app.package.starts_with('/'))
        app.fail("Invalid package file '" + app.package +
                 "': a full path on the server is needed (one starting with \"/\").");
    else if (docroot.size() > archive_tool_path_limit)
        app.fail(format_text("The document root '%s' is too long to extract packages into (at most %zu characters).",
                             docroot.c_str(), archive_tool_path_limit));
    else if (stat(app.package.c_str(), &status) != 0)
        app.fail(std::string("Package Error: ") + strerror(errno));
    else if (!S_ISREG(status.st_mode))
        app.fail("Invalid package file '" + app.package + "'.");
}

static void keep_description_value(AppInstall &app, std::string_view key, std::string_view value)
{
    const struct {
        std::string_view key;
        std::string &field;
        size_t max_bytes;
    } fields[] = {{"TITLE", app.title, max_title_bytes},
                  {"VERSION", app.version, max_version_bytes},
                  {"HANDLER-NAME", app.handler, max_package_handler_bytes},
                  {"INSTALL-HANDLER-FILE", app.handler_file, max_package_handler_file_bytes}};
    for (const auto &field : fields)
        if (key == field.key)
            field.field = cut(value, field.max_bytes);
}

static void check_description(AppInstall &app)
{
    if (app.title.empty() || app.version.empty() || app.handler.empty())
        app.fail("Incomplete package data file.");
    else if (!plain_name(app.handler))
        app.fail("Invalid HANDLER-NAME in package data file: it must be a plain name.");
    else if (!app.handler_file.empty() && !plain_name(app.handler_file))
        app.fail("Invalid INSTALL-HANDLER-FILE in package data file: it must be a plain name.");
    else if (dashboard_file(app.handler_file))
        app.fail("Invalid INSTALL-HANDLER-FILE in package data file: a package cannot replace a file of the "
                 "dashboard.");
}

static void read_description(AppInstall &app)
{
    std::string program = app.own_program();
    std::string shown = program + " readpkg \"" + app.package + "\"";
    app.results.add("", shown, "<br>");
    if (log_debugging()) {
        log_message("Reading Package");
        log_message(shown);
    }
    ChildProcess output = start_sub_mode(program, {"readpkg", app.package});
    std::string line;
    while (got_line(output.read_line(line, max_description_line_bytes), ChildProcess::no_deadline)) {
        std::string_view text = without_line_end(line);
        if (!text.empty())
            app.results.add("", text, "<br>");
        auto [key, value] = split_config_line(text, ':');
        keep_description_value(app, key, value);
    }
    output.close();
    check_description(app);
}

// Puts a child's output lines into the results and closes it; true when
// one line, without its line end, was `success_line`. With `seconds`
// no_deadline the child's output is read until it ends, else until a
// line is late. The database password is hidden from the lines shown.
static bool show_output(AppInstall &app, ChildProcess &output, int seconds, std::string_view success_line)
{
    bool succeeded = false;
    std::string line;
    while (got_line(output.read_line(line, max_output_line_bytes, seconds), seconds)) {
        std::string_view text = without_line_end(line);
        succeeded = succeeded || text == success_line;
        std::string shown = cut(mask_password(text, app.record), max_output_line_bytes);
        if (!shown.empty())
            app.results.add("", shown, "<br>");
    }
    output.close();
    return succeeded;
}

static void extract_package(AppInstall &app)
{
    std::string program = app.own_program();
    std::string docroot = app.docroot();
    std::string shown = program + " unarchive -i \"" + app.package + "\" -p \"" + docroot + "\"";
    app.results.add("<br>", shown, "<br>");
    if (log_debugging()) {
        log_message("Un-Archiving Package");
        log_message(shown);
    }
    ChildProcess output = start_sub_mode(program, {"unarchive", "-i", app.package, "-p", docroot});
    if (!output.started()) {
        app.fail(std::string("UnArchive Error: ") + strerror(output.start_error()));
        return;
    }
    if (!show_output(app, output, ChildProcess::no_deadline, "Archive file was extracted successfully"))
        app.fail("Unable to extract archive.  See results window for more information.");
}

static void run_installer(AppInstall &app)
{
    std::string command_line =
        "CXAPPS.INSTALLER " + app.settings.install_file("docroot/" + app.handler + "/CX-PACKAGE");
    std::optional<std::string> command = database_command(app.record, command_line);
    if (!command) {
        app.fail("Cannot prepare database command");
        return;
    }
    std::optional<std::string> shown = masked_database_command(app.record, command_line);
    if (shown)
        app.results.add("<br>", *shown, "<br>");
    if (log_debugging())
        log_masked_command("Installing CX Package", shown);
    set_platform_environment(app.record);
    enter_platform_directory(app.record);
    ChildProcess output = ChildProcess::shell(*command);
    if (!output.started()) {
        app.fail("Cannot execute database command");
        return;
    }
    output.let_outlive(); // a late installer is not stopped: it may still finish its work
    if (!show_output(app, output, 30, "Application Install Complete"))
        app.fail("CX Package Install Error, See the results window for more information");
}

// Whether a line of the configuration `text` includes `file_name` from
// config/, read as the configuration loader reads its directives.
static bool includes_config_file(std::string_view text, std::string_view file_name)
{
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim_view(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('%')) {
            auto [word, argument] = split_config_line(line, ' ');
            if (starts_with_nocase(word, "%include_config") && argument == file_name)
                return true;
        }
    }
    return false;
}

enum class Included { appended, already, failed };

// The comment and the include line in one write, so that a request
// loading the configuration meanwhile sees all of them or none; nothing
// when the configuration includes the file already (a package installed
// again). The system's reason in `reason` when it fails.
static Included append_include(const AppInstall &app, std::string &reason)
{
    int file = open(app.settings.config_path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (file < 0) {
        reason = strerror(errno);
        return Included::failed;
    }
    std::string text;
    bool done = read_file(file, text);
    bool already = done && includes_config_file(text, app.handler_file);
    if (done && !already) {
        done = write_all(file, "\n; " + app.title + "\n%include_config \"" + app.handler_file + "\"\n");
        // A full disk may have taken part of the lines: the configuration
        // goes back to what it was, for a half line would break it.
        int failed = errno;
        if (!done && ftruncate(file, (off_t)text.size()) != 0)
            failed = errno;
        errno = failed;
    }
    int saved = errno;
    if (close(file) != 0 && done) {
        done = false;
        saved = errno;
    }
    if (!done) {
        reason = strerror(saved);
        return Included::failed;
    }
    return already ? Included::already : Included::appended;
}

static void create_handler(AppInstall &app)
{
    app.results.add("<br>Creating Handler:<br>", "", "");
    std::string source = app.settings.install_file("docroot/" + app.handler + "/" + app.handler_file);
    std::string target = app.settings.install_file("config/" + app.handler_file);
    app.results.add("Source: ", source, "<br>");
    app.results.add("Target: ", target, "<br>");
    if (!copy_file(source, target)) {
        app.fail("Could not copy the handler configuration file.");
        return;
    }
    std::string reason;
    Included included = append_include(app, reason);
    if (included == Included::already)
        app.results.add("The global configuration already includes " + html_escape(app.handler_file) + ":<br>",
                        app.settings.config_path, "<br>");
    else
        app.results.add("Appending to global configuration:<br>", app.settings.config_path, "<br>");
    if (included == Included::failed)
        app.fail("Cannot append to configuration: " + reason);
}

// Each step runs only while the ones before it succeeded.
static std::string install_package(AppInstall &app)
{
    check_package(app);
    for (void (*step)(AppInstall &) : {read_description, extract_package, run_installer})
        if (app.success)
            step(app);
    if (app.success && !app.handler_file.empty())
        create_handler(app);
    if (!app.success) {
        std::string error = app.error.empty() ? "Unknown Error" : app.error;
        app.outcome = "<p class=\"outcome red\">The package was not installed: " + html_escape(error) + "</p>";
        return error_panel(error);
    }
    app.outcome = "<p class=\"outcome green\">The package was installed: " + html_escape(app.title) + ", version " +
                  html_escape(app.version) + "</p>";
    app.results.add("<br><b>Package Installation is Complete!</b><br><br>", "", "");
    return success_panel("Thank you, your package was successfully installed.<br><b>(Package: \"" +
                         html_escape(app.title) + "\", Version: \"" + html_escape(app.version) + "\")</b>");
}

std::string app_table_row(std::string_view value)
{
    std::string row = "<tr><td>";
    for (int n = 1; n <= 3; n++)
        row += (n == 1 ? "" : "</td><td align=center>") + html_escape(field_view(value, ',', n));
    return row + "</td></tr>";
}

static void add_app_table(PageTags &tags, const PlatformRecord &record)
{
    log_debug("requesting cxapps.status");
    std::string rows;
    auto visit = [&rows](const std::string &key, const std::string &value) {
        if (key == "APP") {
            std::string row = app_table_row(value);
            if (rows.size() + row.size() + 5 <= max_app_table_bytes)
                rows += row;
        }
        return true;
    };
    bool read = read_status_report(record, CommandLogging::when_debugging, visit);
    if (!rows.empty())
        tags.add("[APP_TABLE]", rows);
    else if (read)
        tags.add("[APP_TABLE]",
                 "<tr><td align=\"center\" colspan=\"3\"><br><b>No Applications Installed</b><br><br></tr></tr>");
    else
        tags.add("[APP_TABLE]", "<tr><td colspan=\"3\" align=\"center\"><b><br>The database did not report its "
                                "applications<br><br></b></td></tr>");
}

void fill_apps_tab(TabPage &page)
{
    bool submitted = page.variables.form_text("submit_form").starts_with("true");
    PlatformRecord record;
    int score = check_database_configured(record, page.configuration());
    AppInstall app(page.configuration(), record);
    app.package = submitted ? page.variables.form_text("package") : page.variables.query_text("package");
    page.tags.add_escaped("[PACKAGE]", app.package);
    if (score != 0) {
        page.tags.add("[PASSFAIL]", error_panel("Database has not been configured"));
        page.tags.add("[APP_TABLE]",
                      "<tr><td colspan=\"3\" align=\"center\"><b><br>Database not configured<br><br></b></td></tr>");
    } else {
        page.tags.add("[PASSFAIL]", submitted ? install_package(app) : " ");
        add_app_table(page.tags, record);
    }
    add_results_tag(page.tags, app.results, app.outcome);
}

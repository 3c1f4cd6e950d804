// The apps tab: the applications that the database reports, and the
// installation of an application package that lies on the server. A
// package is read with the program's own readpkg sub-mode, extracted into
// docroot with its unarchive sub-mode, installed into the database with
// the platform's CXAPPS.INSTALLER, and may bring a handler file that is
// copied into config/ and included into the main configuration.
#include "modules/dashboard/mod_config.h"

#include "modules/dashboard/config_files.h"
#include "platform/database_status.h"
#include "base/log.h"
#include "config/server_config.h"
#include "base/string_helpers.h"
#include "base/child_process.h"
#include "base/line_collector.h"
#include "modules/dashboard/swap_tags.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct AppInstall {
    const PlatformRecord *record;
    char package[1024];
    char title[128];
    char version[32];
    char handler[32];      // HANDLER-NAME: the application's directory under docroot/
    char handler_file[64]; // INSTALL-HANDLER-FILE, optional
    bool success;
    char error[512];
    ResultsText results;
};

} // namespace

// The installation writes handler files that may hold database passwords.
static const mode_t handler_file_mode = 0600;

static void fail(AppInstall &app, const char *message)
{
    app.success = false;
    copy_bounded(app.error, message, sizeof app.error);
}

// The files in config/ that the dashboard itself writes: the database
// settings and the administrator's password.
static bool dashboard_file(const char *name)
{
    return equal_nocase(name, "dbc_database.conf") || equal_nocase(name, "admin_password.conf");
}

// One line of a child's output, line end kept; a last line without a
// line feed counts too. -1 at the end of the output.
static int read_child_line(char *buffer, int size, FILE *stream)
{
    int stored = 0;
    int count = collect_line(buffer, size, [&] {
        int c = getc(stream);
        if (c == EOF)
            return -1;
        stored += c != '\0';
        return c;
    });
    return count >= 0 ? count : (stored > 0 ? stored : -1);
}

// The program itself, in the installation's bin/.
static void own_program(char *out, int capacity)
{
    install_file_path(out, capacity, "bin/cxvoduzo");
}

// Starts the program with `arguments` (the sub-mode first).
static FILE *start_sub_mode(const char *program, const char *const *arguments, int count)
{
    const char *argv[8] = {program};
    for (int n = 0; n < count && n < 6; n++)
        argv[n + 1] = arguments[n];
    return popen_program(program, argv, nullptr);
}

// The archive tools keep a path in a record of 256 characters and cut a
// longer one silently, so that they would work on another file; the
// paths handed to them are kept shorter than that.
static const size_t archive_tool_path_limit = 255;

static void check_package(AppInstall &app)
{
    struct stat status;
    char message[1024], docroot[1024];
    install_file_path(docroot, sizeof docroot, "docroot");
    if (strlen(app.package) > archive_tool_path_limit)
        format_bounded(message, sizeof message, "Invalid package file '%s'.", app.package);
    else if (strlen(docroot) > archive_tool_path_limit)
        format_bounded(message, sizeof message,
                       "The document root '%s' is too long to extract packages into (at most %zu characters).",
                       docroot, archive_tool_path_limit);
    else if (file_status(app.package, &status) != 0)
        format_bounded(message, sizeof message, "Package Error: %s", strerror(errno));
    else if (!S_ISREG(status.st_mode))
        format_bounded(message, sizeof message, "Invalid package file '%s'.", app.package);
    else
        return;
    fail(app, message);
}

static void keep_description_value(AppInstall &app, const char *key, const char *value)
{
    struct {
        const char *key;
        char *field;
        int capacity;
    } const fields[] = {{"TITLE", app.title, sizeof app.title},
                        {"VERSION", app.version, sizeof app.version},
                        {"HANDLER-NAME", app.handler, sizeof app.handler},
                        {"INSTALL-HANDLER-FILE", app.handler_file, sizeof app.handler_file}};
    for (const auto &field : fields)
        if (strcmp(key, field.key) == 0)
            copy_bounded(field.field, value, field.capacity);
}

static void read_description(AppInstall &app)
{
    char shown[2048], program[1024];
    own_program(program, sizeof program);
    format_bounded(shown, sizeof shown, "%s readpkg \"%s\"", program, app.package);
    add_result(app.results, "", shown, "<br>");
    if (server_config.debug) {
        log_message("Reading Package");
        log_message(shown);
    }
    const char *arguments[] = {"readpkg", app.package};
    FILE *output = start_sub_mode(program, arguments, 2);
    char line[1024], key[1024], value[1024];
    while (output != nullptr && read_child_line(line, sizeof line, output) >= 0) {
        strip_newline(line);
        if (!is_blank(line))
            add_result(app.results, "", line, "<br>");
        parse_status_line(line, key, value);
        keep_description_value(app, key, value);
    }
    pclose2(output);
    if (is_blank(app.title) || is_blank(app.version) || is_blank(app.handler))
        fail(app, "Incomplete package data file.");
    else if (!plain_name(app.handler))
        fail(app, "Invalid HANDLER-NAME in package data file: it must be a plain name.");
    else if (app.handler_file[0] != '\0' && !plain_name(app.handler_file))
        fail(app, "Invalid INSTALL-HANDLER-FILE in package data file: it must be a plain name.");
    else if (dashboard_file(app.handler_file))
        fail(app, "Invalid INSTALL-HANDLER-FILE in package data file: a package cannot replace a file of the "
                  "dashboard.");
}

// Puts a child's output lines into the results and closes it; true when
// one line, without its line end, was `success_line`. With `seconds` 0
// the child's output is read until it ends, else until a line is late.
// The database password is hidden from the lines shown.
static bool show_output(AppInstall &app, FILE *output, int seconds, const char *success_line)
{
    bool succeeded = false;
    char line[1024];
    while (seconds > 0 ? read_line_timed(line, sizeof line, output, seconds) != nullptr
                       : read_child_line(line, sizeof line, output) >= 0) {
        strip_newline(line);
        succeeded = succeeded || strcmp(line, success_line) == 0;
        mask_password(line, sizeof line, app.record);
        if (!is_blank(line))
            add_result(app.results, "", line, "<br>");
    }
    pclose2(output);
    return succeeded;
}

static void extract_package(AppInstall &app)
{
    char program[1024], docroot[1024], shown[3072];
    own_program(program, sizeof program);
    install_file_path(docroot, sizeof docroot, "docroot");
    format_bounded(shown, sizeof shown, "%s unarchive -i \"%s\" -p \"%s\"", program, app.package, docroot);
    add_result(app.results, "<br>", shown, "<br>");
    if (server_config.debug) {
        log_message("Un-Archiving Package");
        log_message(shown);
    }
    const char *arguments[] = {"unarchive", "-i", app.package, "-p", docroot};
    FILE *output = start_sub_mode(program, arguments, 5);
    if (output == nullptr) {
        format_bounded(shown, sizeof shown, "UnArchive Error: %s", strerror(errno));
        fail(app, shown);
        return;
    }
    if (!show_output(app, output, 0, "Archive file was extracted successfully"))
        fail(app, "Unable to extract archive.  See results window for more information.");
}

static void run_installer(AppInstall &app)
{
    char sub_path[1024], package_dir[1024], command_line[1024], command[10240];
    format_bounded(sub_path, sizeof sub_path, "docroot/%s/CX-PACKAGE", app.handler);
    install_file_path(package_dir, sizeof package_dir, sub_path);
    format_bounded(command_line, sizeof command_line, "CXAPPS.INSTALLER %s", package_dir);
    if (!build_platform_command(command, sizeof command, app.record, command_line)) {
        fail(app, "Cannot prepare database command");
        return;
    }
    char shown[10240];
    if (masked_platform_command(shown, sizeof shown, app.record, nullptr, nullptr, command_line))
        add_result(app.results, "<br>", shown, "<br>");
    if (server_config.debug)
        log_platform_command("Installing CX Package", app.record, nullptr, nullptr, command_line);
    set_platform_environment(app.record);
    enter_platform_directory(app.record);
    FILE *output = popen2(command, nullptr);
    if (output == nullptr) {
        fail(app, "Cannot execute database command");
        return;
    }
    if (!show_output(app, output, 30, "Application Install Complete"))
        fail(app, "CX Package Install Error, See the results window for more information");
}

int copy_file(const char *source_path, const char *target_path)
{
    int source = open(source_path, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return 0;
    int copied = replace_file_by(target_path, handler_file_mode, [source](int target) {
        char block[8192];
        for (;;) {
            ssize_t n = read(source, block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            if (!write_all(target, block, (size_t)n))
                return false;
        }
    });
    close(source);
    return copied;
}

// The comment and the include line in one write, so that a request
// loading the configuration meanwhile sees all of them or none.
static bool append_include(const AppInstall &app)
{
    int file = open(server_config.config_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (file < 0)
        return false;
    std::string lines = std::string("\n; ") + app.title + "\n%include_config \"" + app.handler_file + "\"\n";
    bool written = write_all(file, lines.data(), lines.size());
    int saved = errno;
    if (close(file) != 0 && written) {
        written = false;
        saved = errno;
    }
    errno = saved;
    return written;
}

static void create_handler(AppInstall &app)
{
    add_result(app.results, "<br>Creating Handler:<br>", "", "");
    char sub_path[1024], source[1024], target[1024];
    format_bounded(sub_path, sizeof sub_path, "docroot/%s/%s", app.handler, app.handler_file);
    install_file_path(source, sizeof source, sub_path);
    format_bounded(sub_path, sizeof sub_path, "config/%s", app.handler_file);
    install_file_path(target, sizeof target, sub_path);
    add_result(app.results, "Source: ", source, "<br>");
    add_result(app.results, "Target: ", target, "<br>");
    if (!copy_file(source, target)) {
        fail(app, "Could not copy the handler configuration file.");
        return;
    }
    add_result(app.results, "Appending to global configuration:<br>", server_config.config_path, "<br>");
    if (!append_include(app)) {
        char message[512];
        format_bounded(message, sizeof message, "Cannot append to configuration: %s", strerror(errno));
        fail(app, message);
    }
}

// Each step runs only while the ones before it succeeded.
static std::string install_package(AppInstall &app)
{
    app.success = true;
    check_package(app);
    for (void (*step)(AppInstall &) : {read_description, extract_package, run_installer})
        if (app.success)
            step(app);
    if (app.success && app.handler_file[0] != '\0')
        create_handler(app);
    if (!app.success)
        return error_panel(is_blank(app.error) ? "Unknown Error" : app.error);
    add_result(app.results, "<br><b>Package Installation is Complete!</b><br><br>", "", "");
    return success_panel(("Thank you, your package was successfully installed.<br><b>(Package: \"" +
                          html_escape(app.title) + "\", Version: \"" + html_escape(app.version) + "\")</b>")
                             .c_str());
}

// One row per APP line of the database's report: name, version, handler.
static void add_app_table(const PlatformRecord *record)
{
    if (server_config.debug)
        log_message("requesting cxapps.status");
    std::string rows;
    int read = read_status_report(record, false, [&](const char *key, const char *value) {
        if (strcmp(key, "APP") != 0)
            return true;
        std::string row = "<tr><td>";
        char field[1024];
        for (int n = 1; n <= 3; n++) {
            get_field(value, ',', n, field, sizeof field);
            row += (n == 1 ? "" : "</td><td align=center>") + html_escape(field);
        }
        row += "</td></tr>";
        if (rows.size() + row.size() + 5 <= 4095)
            rows += row;
        return true;
    });
    if (!rows.empty())
        add_swap_tag("[APP_TABLE]", rows.c_str(), -1);
    else if (read)
        add_swap_tag("[APP_TABLE]",
                     "<tr><td align=\"center\" colspan=\"3\"><br><b>No Applications Installed</b><br><br></tr></tr>",
                     -1);
    else
        add_swap_tag("[APP_TABLE]",
                     "<tr><td colspan=\"3\" align=\"center\"><b><br>The database did not report its applications"
                     "<br><br></b></td></tr>",
                     -1);
}

int modconf_tab_apps()
{
    AppInstall app = {};
    char submit[1024] = "";
    get_form_var("submit_form", submit, sizeof submit);
    bool submitted = strncmp(submit, "true", 4) == 0;
    if (submitted)
        get_form_var("package", app.package, sizeof app.package);
    else
        get_query_var("package", app.package, sizeof app.package);
    PlatformRecord record;
    app.record = &record;
    int score = check_database_configured(&record);
    add_escaped_swap_tag("[PACKAGE]", app.package);
    if (score != 0) {
        add_swap_tag("[PASSFAIL]", error_panel("Database has not been configured").c_str(), -1);
        add_swap_tag("[APP_TABLE]",
                     "<tr><td colspan=\"3\" align=\"center\"><b><br>Database not configured<br><br></b></td></tr>", -1);
    } else {
        add_swap_tag("[PASSFAIL]", submitted ? install_package(app).c_str() : " ", -1);
        add_app_table(&record);
    }
    add_results_tag(app.results);
    return 1;
}

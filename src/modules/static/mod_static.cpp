// The static file module's routines: settings check, the answer for one
// file (type, length, date, the file streamed in pieces), and the common
// not-found exit with its optional redirect.
#include "modules/static/mod_static.h"

#include "config/config_lists.h"
#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static void debug_log(const char *text)
{
    if (server_config.debug)
        log_message(text);
}

int static_setting_missing(const char *key)
{
    format_bounded(response_info.error_message, sizeof response_info.error_message,
                   "mod_static.c \"%s\" element is missing in module configuration.", key);
    log_message(response_info.error_message);
    return 0;
}

int static_init()
{
    char directory[1024], mime[32];
    if (!get_module_setting(request_info.handler, "Directory", directory, sizeof directory))
        return static_setting_missing("Directory");
    if (!get_module_setting(request_info.handler, "DefaultMime", mime, sizeof mime))
        return static_setting_missing("DefaultMime");
    return 1;
}

// The log tells why a file was not found, with its path on disk; the
// page names only the path the client asked for, since the installation's
// layout is none of an anonymous visitor's business.
int static_not_found()
{
    log_message(response_info.error_message);
    format_bounded(response_info.error_message, sizeof response_info.error_message,
                   "mod_static.c Cannot locate resource at %s", request_info.path);
    char target[1024] = "";
    get_module_setting(request_info.handler, "404Redirect", target, sizeof target);
    if (is_blank(target)) {
        response_info.status = 404;
        return 0;
    }
    debug_log("404 Redirect per configuration file to:");
    debug_log(target);
    response_info.status = 307;
    copy_bounded(response_info.location, target, sizeof response_info.location);
    debug_log("Sending the HTTP response String.");
    write_status_line();
    debug_log("Sending the HTTP response headers.");
    write_response_headers(0);
    client_write("\r\n", 2);
    return 1;
}

// The extension is the text after the last "." anywhere in the path; a
// path without one is looked up whole (cut to the extension's size).
static void set_content_type(const char *path, const char *default_mime)
{
    char extension[16];
    const char *dot = strrchr(path, '.');
    copy_bounded(extension, dot ? dot + 1 : path, sizeof extension);
    char *type = response_info.content_type;
    if (get_mime_type(extension, type, sizeof response_info.content_type)) {
        if (server_config.debug)
            log_format("Setting content type to \"%s\" for \".%s\".", type, extension);
        return;
    }
    if (server_config.debug)
        log_format("Cannot determine mime type for extension \"%s\"", extension);
    copy_bounded(type, default_mime, sizeof response_info.content_type);
}

// A size beyond the 32-bit length field is sent without Content-Length;
// the closing connection then ends the body.
static void set_file_facts(const struct stat &status)
{
    if (status.st_size > 0 && status.st_size <= INT_MAX)
        response_info.content_length = (int)status.st_size;
    if (status.st_mtime < time(nullptr)) {
        struct tm modified;
        gmtime_r(&status.st_mtime, &modified);
        strftime(response_info.last_modified, sizeof response_info.last_modified,
                 "%a, %d %b %Y %H:%M:%S GMT", &modified);
    }
}

static void copy_to_client(int descriptor)
{
    char buffer[4096] = {};
    ssize_t n;
    while ((n = read(descriptor, buffer, sizeof buffer - 1)) > 0)
        client_write(buffer, (size_t)n);
}

// The file at `path` is not served; `reason` (a format taking the path)
// says why, in the log.
static int refuse_file(const char *reason, const char *path)
{
    format_bounded(response_info.error_message, sizeof response_info.error_message, reason, path);
    return static_not_found();
}

static int send_file(int descriptor, const char *path, const char *default_mime)
{
    set_content_type(path, default_mime);
    debug_log("Gathering file information for this resource.");
    struct stat status;
    if (fd_status(descriptor, &status) != 0)
        return refuse_file("mod_static.c Cannot locate resource at %s", path);
    if (S_ISDIR(status.st_mode))
        return refuse_file("mod_static.c %s is a directory (unsupported)", path);
    // A FIFO would hold the process for ever, a device stream without end.
    if (!S_ISREG(status.st_mode))
        return refuse_file("mod_static.c %s is not a regular file (unsupported)", path);
    set_file_facts(status);
    debug_log("Sending the HTTP response String.");
    write_status_line();
    debug_log("Sending the HTTP response headers.");
    write_response_headers(1);
    debug_log("Serving File.");
    copy_to_client(descriptor);
    debug_log("mod_static.c - module execution complete.");
    return 1;
}

int static_execute()
{
    char path[1024], mime[32];
    if (!static_document_root(path, sizeof path))
        return 0;
    if (!get_module_setting(request_info.handler, "DefaultMime", mime, sizeof mime))
        return static_setting_missing("DefaultMime");
    if (!static_walk_path(path, sizeof path))
        return static_not_found();
    static_add_default_resource(path, sizeof path);

    // Opening does not wait for a FIFO's writer; the type is checked on the
    // opened descriptor. The last component may be a symbolic link.
    int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return refuse_file("mod_static.c Cannot locate resource at %s", path);
    int result = send_file(descriptor, path, mime);
    close(descriptor);
    return result;
}

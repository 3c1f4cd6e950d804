// SPDX-License-Identifier: Apache-2.0
// The static file module: its settings, the answer for one file (type,
// length, date, the file streamed in pieces), and the not-found exit with
// its optional redirect.
#include "modules/static/static_module.h"

#include "base/log.h"
#include "base/text.h"
#include "modules/static/static_path.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file goes out in pieces of at most this many bytes.
constexpr size_t file_piece_bytes = 4095;
// Room for the Last-Modified date ("Tue, 03 Apr 2018 16:13:48 GMT").
constexpr size_t http_date_capacity = 63;

// The handler's settings.
constexpr SettingKey directory_key{"Directory", SettingNeed::required};
constexpr SettingKey default_mime_key{"DefaultMime", SettingNeed::required, max_mime_type_bytes};
constexpr SettingKey default_resource_key{"DefaultResource"};
constexpr SettingKey redirect_key{"404Redirect"};
constexpr SettingKey static_keys[] = {directory_key, default_mime_key, default_resource_key, redirect_key};

struct StaticSettings {
    std::string directory;
    std::string default_mime;     // cut to a mime type's length
    std::string default_resource; // empty: none
    std::string redirect_target;  // empty: a 404 instead of a redirect
};

class StaticModule final : public Module {
public:
    SettingKeys setting_keys() const override { return static_keys; }
    Outcome init(RequestContext &context) override;
    Outcome execute(RequestContext &context) override;

private:
    Outcome send_file(RequestContext &context, int descriptor, const std::string &path) const;
    void set_content_type(RequestContext &context, std::string_view path) const;
    Outcome not_found(RequestContext &context, Refusal refusal, std::string_view path) const;
    Outcome redirect(RequestContext &context) const;

    StaticSettings settings_;
};

void write_head(RequestContext &context, Response::Ending ending)
{
    log_debug("Sending the HTTP response String.");
    context.response.write_status_line();
    log_debug("Sending the HTTP response headers.");
    context.response.write_headers(ending);
}

std::string http_date(time_t moment)
{
    struct tm parts;
    if (gmtime_r(&moment, &parts) == nullptr)
        return {};
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int year = parts.tm_year + 1900;
    // The common case is written by hand, the same as strftime would in
    // the C locale; other years are left to strftime.
    if (year < 1000 || year > 9999 || parts.tm_wday < 0 || parts.tm_wday > 6 || parts.tm_mon < 0 || parts.tm_mon > 11) {
        std::string text(http_date_capacity, '\0');
        text.resize(strftime(text.data(), text.size() + 1, "%a, %d %b %Y %H:%M:%S GMT", &parts));
        return text;
    }
    char text[] = "Sun, 00 Jan 0000 00:00:00 GMT";
    auto put = [&text](size_t at, int number, int digits) {
        for (; digits > 0; digits--, number /= 10)
            text[at + digits - 1] = static_cast<char>('0' + number % 10);
    };
    std::copy_n(days[parts.tm_wday], 3, text);
    put(5, parts.tm_mday, 2);
    std::copy_n(months[parts.tm_mon], 3, text + 8);
    put(12, year, 4);
    put(17, parts.tm_hour, 2);
    put(20, parts.tm_min, 2);
    put(23, parts.tm_sec, 2);
    return std::string(text, sizeof text - 1);
}

// A size beyond the 32-bit length field is sent without Content-Length;
// the closing connection then ends the body. A file dated now or later
// has no Last-Modified.
void set_file_facts(Response &response, const struct stat &status)
{
    if (status.st_size > 0 && status.st_size <= INT_MAX)
        response.content_length = static_cast<int>(status.st_size);
    if (status.st_mtime < time(nullptr))
        response.last_modified = http_date(status.st_mtime);
}

// A file of known size is read up to that size (the answer's length says
// it), which spares the last read that only finds the end; one that says
// it is empty (as some kernel files do) is read to its end.
void copy_to_client(int descriptor, ClientStream &client, off_t size)
{
    char buffer[file_piece_bytes];
    off_t left = size > 0 ? size : std::numeric_limits<off_t>::max();
    ssize_t count;
    while (left > 0 && !client.gone() &&
           (count = read(descriptor, buffer, static_cast<size_t>(std::min<off_t>(left, sizeof buffer)))) > 0) {
        client.write(std::string_view(buffer, static_cast<size_t>(count)));
        left -= count;
    }
}

Outcome StaticModule::init(RequestContext &context)
{
    HandlerSettings values;
    Outcome read = context.read_handler_settings(static_keys, static_module_name, values);
    if (!read.ok())
        return read;
    settings_.directory = values.text(directory_key);
    settings_.default_mime = values.text(default_mime_key);
    settings_.default_resource = values.text(default_resource_key);
    settings_.redirect_target = values.text(redirect_key);
    return Outcome::done();
}

Outcome StaticModule::execute(RequestContext &context)
{
    std::string path = document_root(context.settings, settings_.directory);
    if (!is_readable_dir(path)) // the log has the path on disk, the page only the setting
        return Outcome::fail(
            500, static_message({" Directory: ", settings_.directory, " does not exist or is not readable."}),
            static_message({" Directory: ", path, " does not exist or is not readable."}));
    if (std::optional<Refusal> refusal = walk_request_path(context.request.path, path))
        return not_found(context, *refusal, path);
    add_default_resource(path, settings_.default_resource);

    // Opening does not wait for a FIFO's writer; the type is checked on the
    // opened descriptor. The last component may be a symbolic link.
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return not_found(context, Refusal::cannot_locate, path);
    Outcome outcome = send_file(context, descriptor, path);
    close(descriptor);
    return outcome;
}

Outcome StaticModule::send_file(RequestContext &context, int descriptor, const std::string &path) const
{
    set_content_type(context, path);
    log_debug("Gathering file information for this resource.");
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return not_found(context, Refusal::cannot_locate, path);
    if (S_ISDIR(status.st_mode))
        return not_found(context, Refusal::is_a_directory, path);
    // A FIFO would hold the process for ever, a device stream without end.
    if (!S_ISREG(status.st_mode))
        return not_found(context, Refusal::not_a_regular_file, path);
    set_file_facts(context.response, status);
    write_head(context, Response::Ending::with_content_type);
    log_debug("Serving File.");
    // The stream drops the body of an answer to HEAD; not reading the file
    // at all spares the work.
    if (!context.request.is_head())
        copy_to_client(descriptor, context.client, status.st_size);
    log_debug(module_text(static_module_name, " - module execution complete."));
    return Outcome::done();
}

// The extension is the text after the last "." anywhere in the path; a
// path without one is looked up whole (cut to an extension's length).
void StaticModule::set_content_type(RequestContext &context, std::string_view path) const
{
    size_t dot = path.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    extension = extension.substr(0, max_extension_bytes);
    const int extension_length = static_cast<int>(extension.size());
    if (std::optional<std::string> type = context.settings.mime_type(extension)) {
        log_debug_format("Setting content type to \"%s\" for \".%.*s\".", type->c_str(), extension_length,
                         extension.data());
        context.response.content_type = std::move(*type);
        return;
    }
    log_debug_format("Cannot determine mime type for extension \"%.*s\"", extension_length, extension.data());
    context.response.content_type = settings_.default_mime;
}

// The log tells why a file was not found, with its path on disk; the
// page names only the path the client asked for, since the installation's
// layout is none of an anonymous visitor's business.
Outcome StaticModule::not_found(RequestContext &context, Refusal refusal, std::string_view path) const
{
    Outcome missing = Outcome::fail(404, refusal_message(Refusal::cannot_locate, context.request.path),
                                    refusal_message(refusal, path));
    if (settings_.redirect_target.empty())
        return missing;
    log_message(missing.log_text()); // a redirect is no failure, but the log still says why
    return redirect(context);
}

// The redirect answer has a blank line for its body, as it always had.
Outcome StaticModule::redirect(RequestContext &context) const
{
    log_debug("404 Redirect per configuration file to:");
    log_debug(settings_.redirect_target);
    context.response.status = 307;
    context.response.location = settings_.redirect_target;
    write_head(context, Response::Ending::open);
    context.client.write("\r\n");
    return Outcome::done();
}

} // namespace

std::unique_ptr<Module> make_static_module()
{
    return std::make_unique<StaticModule>();
}

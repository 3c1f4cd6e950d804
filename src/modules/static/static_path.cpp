// SPDX-License-Identifier: Apache-2.0
// Where a static request leads on disk: the handler's document root, the
// walk down the request path below it, and the directory's default file.
//
// Every component on the way down must be a real directory (a symbolic
// link is not followed) whose name does not begin with a dot, so a
// request cannot climb out of the root or wander through links. Only the
// last component may be a link, and it may not be "..".
#include "modules/static/static_path.h"

#include "base/log.h"
#include "config/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string static_message(std::initializer_list<std::string_view> parts)
{
    std::string text = module_text(static_module_name);
    for (std::string_view part : parts)
        text += part;
    return text;
}

std::string refusal_message(Refusal refusal, std::string_view path)
{
    switch (refusal) {
    case Refusal::begins_with_dot: return static_message({" \"", path, "\" begins with a dot (unsupported)"});
    case Refusal::not_a_directory: return static_message({" \"", path, "\" is not a file or directory (unsupported)"});
    case Refusal::is_a_directory: return static_message({" ", path, " is a directory (unsupported)"});
    case Refusal::not_a_regular_file: return static_message({" ", path, " is not a regular file (unsupported)"});
    case Refusal::cannot_locate: break;
    }
    return static_message({" Cannot locate resource at ", path});
}

// Appends as much of `addition` as fits within `max_bytes`.
static void append_within(std::string &text, std::string_view addition, size_t max_bytes)
{
    if (text.size() < max_bytes)
        text.append(addition.substr(0, max_bytes - text.size()));
}

std::string document_root(const Settings &settings, std::string_view directory)
{
    std::string root;
    if (directory.starts_with('/')) {
        root.reserve(max_file_path_bytes);
        root = directory;
    } else {
        std::string sub_path = "docroot/";
        sub_path += directory;
        root = settings.install_file(sub_path);
        root.reserve(max_file_path_bytes);
    }
    if (root.size() > max_file_path_bytes)
        root.resize(max_file_path_bytes);
    return root;
}

bool is_readable_dir(const std::string &path)
{
    int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

// The path itself is a directory: a symbolic link to one is not.
static bool is_real_dir(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<Refusal> walk_request_path(std::string_view request_path, std::string &path)
{
    if (path.ends_with('/'))
        path.pop_back();

    // Components start after the second "/": the first field is the text
    // before the leading "/", the second the handler name.
    size_t slash = request_path.find('/');
    if (slash != std::string_view::npos)
        slash = request_path.find('/', slash + 1);
    while (slash != std::string_view::npos) {
        size_t start = slash + 1;
        slash = request_path.find('/', start);
        std::string_view component = request_path.substr(start, slash == std::string_view::npos ? slash : slash - start)
                                         .substr(0, max_path_component_bytes);
        append_within(path, "/", max_file_path_bytes);
        append_within(path, component, max_file_path_bytes);
        if (slash == std::string_view::npos)
            break;
        if (component.starts_with('.'))
            return Refusal::begins_with_dot;
        if (!is_real_dir(path))
            return Refusal::not_a_directory;
    }

    // A last component ".." (also one that a cut at the path's end leaves
    // behind) would name the parent of a checked directory.
    if (path.ends_with("/.."))
        return Refusal::begins_with_dot;
    return std::nullopt;
}

void add_default_resource(std::string &path, std::string_view default_resource)
{
    struct stat status;
    if (default_resource.empty() || stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    if (default_resource.size() + path.size() + 1 <= max_file_path_bytes) {
        path += '/';
        path += default_resource;
    }
    log_debug_format("%s using \"DefaultResource\" - \"%s\"", module_text(static_module_name).c_str(), path.c_str());
}

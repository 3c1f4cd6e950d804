// Where a static request leads on disk: the handler's document root, the
// walk down the request path below it, and the directory's default file.
//
// Every component on the way down must be a real directory (a symbolic
// link is not followed) whose name does not begin with a dot, so a
// request cannot climb out of the root or wander through links. Only the
// last component may be a link, and it may not be "..".
#include "modules/static/mod_static.h"

#include "config/config_lists.h"
#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

int is_readable_dir(const char *path)
{
    if (path == nullptr)
        return 0;
    DIR *directory = opendir(path);
    if (directory == nullptr)
        return 0;
    closedir(directory);
    return 1;
}

int is_real_dir(const char *path)
{
    struct stat status;
    if (path == nullptr || link_status(path, &status) != 0)
        return 0;
    return S_ISDIR(status.st_mode) ? 1 : 0;
}

int static_document_root(char *root, int capacity)
{
    char directory[1024] = "";
    if (!get_module_setting(request_info.handler, "Directory", directory, sizeof directory))
        return static_setting_missing("Directory");
    if (directory[0] == '/') {
        copy_bounded(root, directory, capacity);
    } else {
        char sub_path[sizeof directory + 8];
        format_bounded(sub_path, sizeof sub_path, "docroot/%s", directory);
        install_file_path(root, capacity, sub_path);
    }
    if (!is_readable_dir(root)) {
        // The log has the path on disk, the page only the setting.
        static const char unusable[] = "mod_static.c Directory: %s does not exist or is not readable.";
        format_bounded(response_info.error_message, sizeof response_info.error_message, unusable, root);
        log_message(response_info.error_message);
        format_bounded(response_info.error_message, sizeof response_info.error_message, unusable, directory);
        return 0;
    }
    return 1;
}

static int refuse(const char *format, const char *path)
{
    format_bounded(response_info.error_message, sizeof response_info.error_message, format, path);
    return 0;
}

// Appends the components that follow the handler name in the request path
// to `path` (which holds the root). Returns 0 with the message set when a
// component is refused.
int static_walk_path(char *path, int capacity)
{
    size_t length = strlen(path);
    if (length > 0 && path[length - 1] == '/')
        path[length - 1] = '\0';

    // Components start after the second "/": the first field is the text
    // before the leading "/", the second the handler name.
    const char *next = strchr(request_info.path, '/');
    next = next ? strchr(next + 1, '/') : nullptr;
    while (next != nullptr) {
        const char *start = next + 1;
        next = strchr(start, '/');
        size_t field_length = next ? (size_t)(next - start) : strlen(start);
        char field[1024];
        if (field_length > sizeof field - 1)
            field_length = sizeof field - 1;
        memcpy(field, start, field_length);
        field[field_length] = '\0';

        append_bounded(path, "/", capacity);
        append_bounded(path, field, capacity);
        if (next == nullptr)
            break;
        if (field[0] == '.')
            return refuse("mod_static.c \"%s\" begins with a dot (unsupported)", path);
        if (!is_real_dir(path))
            return refuse("mod_static.c \"%s\" is not a file or directory (unsupported)", path);
    }

    // A last component ".." (also one that a cut at the buffer's end
    // leaves behind) would name the parent of a checked directory.
    length = strlen(path);
    if (length >= 3 && strcmp(path + length - 3, "/..") == 0)
        return refuse("mod_static.c \"%s\" begins with a dot (unsupported)", path);
    return 1;
}

void static_add_default_resource(char *path, int capacity)
{
    struct stat status;
    if (file_status(path, &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    char name[1024] = "";
    get_module_setting(request_info.handler, "DefaultResource", name, sizeof name);
    if (is_blank(name))
        return;
    if (strlen(name) + strlen(path) + 1 <= 1023) {
        append_bounded(path, "/", capacity);
        append_bounded(path, name, capacity);
    }
    if (server_config.debug)
        log_format("mod_static.c using \"DefaultResource\" - \"%s\"", path);
}

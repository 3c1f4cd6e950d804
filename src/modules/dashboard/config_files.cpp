// Writing the dashboard's configuration files whole, and the checks of
// the values that go into them.
#include "modules/dashboard/config_files.h"

#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

bool write_all(int descriptor, const char *data, size_t left)
{
    while (left > 0) {
        ssize_t n = write(descriptor, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= (size_t)n;
    }
    return true;
}

int replace_file_by(const char *path, mode_t mode, const std::function<bool(int descriptor)> &write_content)
{
    std::string temporary = std::string(path) + ".XXXXXX";
    int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return 0;
    bool written = fchmod(descriptor, mode) == 0 && write_content(descriptor) && fsync(descriptor) == 0;
    int saved = errno;
    if (close(descriptor) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && rename(temporary.c_str(), path) == 0)
        return 1;
    if (written)
        saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    return 0;
}

int replace_file(const char *path, const std::string &content, mode_t mode)
{
    return replace_file_by(path, mode, [&](int descriptor) { return write_all(descriptor, content.data(), content.size()); });
}

bool holds_line_break(const char *value)
{
    return value != nullptr && strpbrk(value, "\r\n") != nullptr;
}

bool plain_name(const char *name)
{
    if (is_blank(name) || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    for (const char *p = name; *p; p++)
        if (*p == '/' || (unsigned char)*p < 0x20 || *p == 0x7f)
            return false;
    return true;
}

void platform_directory(char *out, int capacity, const char *name)
{
    char sub_path[1024];
    format_bounded(sub_path, sizeof sub_path, "core/%s", name);
    install_file_path(out, capacity, sub_path);
}

// SPDX-License-Identifier: Apache-2.0
// The checks of the values that the dashboard puts into files and paths,
// and copying a file whole.
#include "modules/dashboard/config_files.h"

#include "base/files.h"
#include "config/settings.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool holds_line_break(std::string_view value)
{
    return value.find_first_of("\r\n") != std::string_view::npos;
}

bool plain_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || (unsigned char)c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string platform_directory(const Settings &settings, std::string_view name)
{
    return settings.install_file("core/" + std::string(name));
}

// The rest of `source` into `target`; false when a read or write fails.
static bool copy_content(int source, int target)
{
    char block[8192];
    for (;;) {
        ssize_t n = read(source, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!write_all(target, std::string_view(block, (size_t)n)))
            return false;
    }
}

bool copy_file(const std::string &source_path, const std::string &target_path)
{
    int source = open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    ReplaceOptions options;
    options.mode = 0600;
    std::string error;
    ReplaceResult result = replace_file(
        target_path, [source](int target) { return copy_content(source, target); }, options, error);
    close(source);
    return result == ReplaceResult::written;
}

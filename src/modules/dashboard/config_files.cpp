// SPDX-License-Identifier: Apache-2.0
// The checks of the values that the dashboard puts into files and paths,
// and copying a file whole.
#include "modules/dashboard/config_files.h"

#include "base/files.h"
#include "config/settings.h"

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

bool copy_file(const std::string &source_path, const std::string &target_path)
{
    std::string content;
    std::string error;
    return read_file(source_path, content) && replace_file(target_path, content, 0600, error);
}

// SPDX-License-Identifier: Apache-2.0
// The rule for database program names.
#include "base/program_name.h"

#include <cctype>

// Checks database program names: each part is 1 to 64 letters, digits, '.', '_' or '-', not led by
// '.', and a name is one part or two around a single slash.
bool plain_name_part(std::string_view part)
{
    if (part.empty() || part.size() > 64 || part[0] == '.')
        return false;
    for (unsigned char c : part)
        if (!(isalnum(c) || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

bool valid_program_name(std::string_view name)
{
    size_t slash = name.find('/');
    if (slash == std::string_view::npos)
        return plain_name_part(name);
    // A second slash lands in the second part, where the character check rejects it.
    return plain_name_part(name.substr(0, slash)) && plain_name_part(name.substr(slash + 1));
}

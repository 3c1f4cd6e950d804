// SPDX-License-Identifier: Apache-2.0
// The copy of the start environment and its restoring.
#include "base/start_environment.h"

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

// Never changed once taken: putenv keeps pointers into these strings.
static std::vector<std::string> start_entries;

void keep_start_environment()
{
    start_entries.clear();
    for (char **entry = environ; entry != nullptr && *entry != nullptr; entry++)
        start_entries.emplace_back(*entry);
}

void restore_start_environment()
{
    clearenv();
    for (std::string &entry : start_entries)
        putenv(entry.data());
}

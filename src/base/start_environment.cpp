// SPDX-License-Identifier: Apache-2.0
// The copy of the start environment and its restoring.
#include "base/start_environment.h"

#include <cstdlib>
#include <vector>

extern char **environ;

// The start entries. setenv puts new strings in the array and never
// writes into an entry's string, so the strings the process started with
// stay as they were: the pointers are copy enough. Never changed once
// taken.
static std::vector<char *> start_entries;
// The array `environ` points at after a restore; glibc copies it before
// its first added entry and replaces entries in place, so it is filled
// anew each time.
static std::vector<char *> restored;

void keep_start_environment()
{
    start_entries.clear();
    for (char **entry = environ; entry != nullptr && *entry != nullptr; entry++)
        start_entries.push_back(*entry);
}

// True when the environment holds the start entries, in order.
static bool environment_unchanged()
{
    size_t index = 0;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; entry++, index++)
        if (index == start_entries.size() || *entry != start_entries[index])
            return false;
    return index == start_entries.size();
}

void restore_start_environment()
{
    if (environment_unchanged())
        return;
    clearenv();
    restored = start_entries;
    restored.push_back(nullptr);
    environ = restored.data();
}

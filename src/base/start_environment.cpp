// SPDX-License-Identifier: Apache-2.0
// The copy of the start environment and its restoring.
#include "base/start_environment.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

// The start entries, one after another with their terminating NULs, and
// where each begins: a connection that never changes the environment
// pays for two allocations, not one per entry. Never changed once taken.
static std::string start_text;
static std::vector<size_t> start_offsets;
// The array `environ` points at after a restore; glibc copies it before
// its first change (setenv) and unsetenv shifts it in place, so it is
// filled anew each time.
static std::vector<char *> restored;

void keep_start_environment()
{
    start_text.clear();
    start_offsets.clear();
    for (char **entry = environ; entry != nullptr && *entry != nullptr; entry++) {
        start_offsets.push_back(start_text.size());
        start_text.append(*entry).push_back('\0');
    }
}

// True when the environment holds the start entries, in order.
static bool environment_unchanged()
{
    size_t index = 0;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; entry++, index++)
        if (index == start_offsets.size() || std::strcmp(*entry, start_text.c_str() + start_offsets[index]) != 0)
            return false;
    return index == start_offsets.size();
}

void restore_start_environment()
{
    if (environment_unchanged())
        return;
    clearenv();
    restored.clear();
    for (size_t offset : start_offsets)
        restored.push_back(start_text.data() + offset);
    restored.push_back(nullptr);
    environ = restored.data();
}

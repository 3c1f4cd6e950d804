// SPDX-License-Identifier: Apache-2.0
// The one line discipline of every reader of child and socket output.
#pragma once

#include <cstring>
#include <string>

// Collects a line from `next`, which returns a byte or a negative code when
// its input ends or is late: NUL bytes are dropped, the newline is kept and
// ends the line, at most `max_bytes` bytes are stored in `line` (cleared
// first). Returns the count stored, or the negative code (also within a
// line, whose bytes so far stay in `line`).
template <typename NextByte>
int collect_line(std::string &line, size_t max_bytes, NextByte next)
{
    line.clear();
    while (line.size() < max_bytes) {
        int c = next();
        if (c < 0)
            return c;
        if (c == '\0')
            continue;
        line += (char)c;
        if (c == '\n')
            break;
    }
    return (int)line.size();
}

// The same into a buffer of `size` bytes (at most size - 1 stored, always
// NUL-terminated).
template <typename NextByte>
int collect_line(char *buffer, int size, NextByte next)
{
    std::string line;
    int result = collect_line(line, size > 0 ? (size_t)size - 1 : 0, next);
    if (size > 0) {
        memcpy(buffer, line.data(), line.size());
        buffer[line.size()] = '\0';
    }
    return result;
}

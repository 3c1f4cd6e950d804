// The one line discipline of every reader of child and socket output.
#pragma once

// Collects a line from `next`, which returns a byte or a negative code when
// its input ends or is late: NUL bytes are dropped, the newline is kept and
// ends the line, at most size - 1 bytes are stored. Returns the count
// stored, or the negative code (also within a line).
template <typename NextByte>
int collect_line(char *buffer, int size, NextByte next)
{
    int count = 0;
    buffer[0] = '\0';
    while (count < size - 1) {
        int c = next();
        if (c < 0) {
            buffer[count] = '\0';
            return c;
        }
        if (c == '\0')
            continue;
        buffer[count++] = (char)c;
        if (c == '\n')
            break;
    }
    buffer[count] = '\0';
    return count;
}

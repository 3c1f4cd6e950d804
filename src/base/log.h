// The log file: one whole line appended per message, by any number of
// concurrent server processes, with the file opened and closed each time.
// Control bytes of a message are written as \r, \n and \xNN escapes, so a
// message is always one line; the file is created with mode 0640.
#pragma once

void log_message(const char *text);

// Formats into a bounded buffer, then logs it like log_message.
void log_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

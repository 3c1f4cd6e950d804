// The log file: one whole line appended per message, by any number of
// concurrent server processes, with the file opened and closed each time.
#pragma once

void log_message(const char *text);

// Formats into a bounded buffer, then logs it like log_message.
void log_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The log file. Every line is built whole and written with a single
// append so that lines of concurrent processes never interleave; nothing
// is kept open between messages because each process is short-lived.
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Longer messages are replaced by a note that they were too long.
static const size_t max_message_length = 4000;

static std::string log_path = "/var/log/cx_voduzo";
static bool debugging = false;

void set_log_path(std::string path)
{
    log_path = std::move(path);
}

void set_log_debugging(bool on)
{
    debugging = on;
}

bool log_debugging()
{
    return debugging;
}

// A control byte from a request must not start a line of its own or
// rewrite the terminal of whoever reads the log, so CR and LF become \r
// and \n and every other control byte \xNN. A backslash stays as it is:
// line breaks, the only structure of the file, cannot be forged with it,
// and doubling it would change every message that holds a Windows path.
static void append_escaped(std::string &line, std::string_view text)
{
    for (unsigned char c : text) {
        if (c == '\r') {
            line += "\\r";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02x", c);
            line += code;
        } else {
            line += (char)c;
        }
    }
}

void log_message(std::string_view text)
{
    char stamp[64] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof stamp, "%b %d %I:%M:%S ", &local);

    char prefix[128];
    snprintf(prefix, sizeof prefix, "%s Inst(%i) - ", stamp, (int)getpid());
    std::string line = prefix;
    if (text.size() > max_message_length)
        line += "Log msg too long.";
    else
        append_escaped(line, text);
    line += '\n';

    int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

static void log_formatted(const char *format, va_list args)
{
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    log_message(text);
}

void log_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    log_formatted(format, args);
    va_end(args);
}

void log_debug(std::string_view text)
{
    if (debugging)
        log_message(text);
}

void log_debug_format(const char *format, ...)
{
    if (!debugging)
        return;
    va_list args;
    va_start(args, format);
    log_formatted(format, args);
    va_end(args);
}

// The log file. Every line is built whole and written with a single
// append so that lines of concurrent processes never interleave; nothing
// is kept open between messages because each process is short-lived.
#include "base/log.h"

#include "config/server_config.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Longer messages are replaced by a note that they were too long.
static const size_t max_message_length = 4000;

// A control byte from a request must not start a line of its own or
// rewrite the terminal of whoever reads the log, so CR and LF become \r
// and \n and every other control byte \xNN. A backslash stays as it is:
// line breaks, the only structure of the file, cannot be forged with it,
// and doubling it would change every message that holds a Windows path.
static void append_escaped(std::string &line, const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '\r') {
            line += "\\r";
        } else if (*p == '\n') {
            line += "\\n";
        } else if (*p < 0x20 || *p == 0x7f) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02x", *p);
            line += code;
        } else {
            line += (char)*p;
        }
    }
}

void log_message(const char *text)
{
    if (text == nullptr)
        return;
    char stamp[64] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof stamp, "%b %d %I:%M:%S ", &local);

    char prefix[128];
    snprintf(prefix, sizeof prefix, "%s Inst(%i) - ", stamp, (int)getpid());
    std::string line = prefix;
    if (strlen(text) > max_message_length)
        line += "Log msg too long.";
    else
        append_escaped(line, text);
    line += '\n';

    int fd = open(server_config.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

void log_format(const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_message(text);
}

// The log file. Every line is built whole and written with a single
// append so that lines of concurrent processes never interleave; nothing
// is kept open between messages because each process is short-lived.
#include "log.h"

#include "server_config.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

void log_message(const char *text)
{
    if (text == nullptr)
        return;
    char stamp[64] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof stamp, "%b %d %I:%M:%S ", &local);

    char line[4096];
    int length;
    if (strlen(text) > 4000)
        length = snprintf(line, sizeof line, "%s Inst(%i) - Log msg too long.\n", stamp, (int)getpid());
    else
        length = snprintf(line, sizeof line, "%s Inst(%i) - %s\n", stamp, (int)getpid(), text);
    if (length > (int)sizeof line - 1)
        length = sizeof line - 1;

    int fd = open(server_config.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, length);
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

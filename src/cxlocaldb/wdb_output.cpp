// The WDB protocol lines cxlocaldb prints on its standard output.
#include "wdb_output.h"

#include <cstdio>
#include <unistd.h>

int emit_wdb_error(const std::string &message)
{
    std::string line = message;
    for (char &c : line)
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    printf("500 ERROR %s\n", line.c_str());
    return 1;
}

void emit_wdb_end()
{
    fputs("800 WDB-COMPLETE\n", stdout);
}

static void copy_body(int fd)
{
    char buffer[65536];
    char last = '\n';
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        fwrite(buffer, 1, (size_t)n, stdout);
        last = buffer[n - 1];
    }
    if (last != '\n')
        putchar('\n');
}

void emit_wdb_response(const ProgramOutput &output)
{
    if (output.status != 0)
        printf("X-CXDB-STATUS: %d\n", output.status);
    fputs("700 WDB-START\n", stdout);
    printf("Content-type: %s\r\n", output.content_type.c_str());
    for (const std::string &header : output.headers)
        printf("%s\r\n", header.c_str());
    fputs("\r\n", stdout);
    copy_body(output.body_fd);
    emit_wdb_end();
}

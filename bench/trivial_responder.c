/* trivial_responder.c: the floor for a process-per-connection server, the
 * anchor of the benchmarks. Started by a super-server with the connection
 * on standard input and output, it reads the request line and headers (up
 * to the blank line), answers 200 with the file named by its argument as
 * the body, and exits. Nothing is checked or parsed beyond that.
 *
 *   trivial_responder BODY_FILE
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>

enum { request_cap = 16384, body_cap = 65536, deadline_seconds = 10 };

/* Reads until the blank line that ends the headers, the cap, or the end. */
static void read_headers(void)
{
    char buffer[request_cap + 1];
    size_t used = 0;
    while (used < request_cap) {
        ssize_t n = read(0, buffer + used, request_cap - used);
        if (n <= 0)
            return;
        used += (size_t)n;
        buffer[used] = '\0';
        if (strstr(buffer, "\r\n\r\n") != NULL || strstr(buffer, "\n\n") != NULL)
            return;
    }
}

int main(int argc, char **argv)
{
    static char answer[256 + body_cap];
    alarm(deadline_seconds);
    if (argc != 2)
        return 2;
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0)
        return 1;
    char body[body_cap];
    ssize_t size = read(fd, body, sizeof body);
    close(fd);
    if (size < 0)
        return 1;
    read_headers();
    int head = snprintf(answer, 256,
                        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                        "Content-Length: %zd\r\n\r\n",
                        size);
    memcpy(answer + head, body, (size_t)size);
    size_t total = (size_t)head + (size_t)size, sent = 0;
    while (sent < total) {
        ssize_t n = write(1, answer + sent, total - sent);
        if (n <= 0)
            return 1;
        sent += (size_t)n;
    }
    return 0;
}

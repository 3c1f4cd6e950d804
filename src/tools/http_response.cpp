// Reading the answer of the http_request sub-mode: the head line by line
// (copied out with -h), then the body, plain or chunked, relayed piece by
// piece to standard output or the output file with the progress line.
#include "tools/http_client.h"

#include "base/string_helpers.h"
#include "base/child_process.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

void http_write_output(httpClient *client, const char *bytes, int n)
{
    FILE *out = client->output_ofp ? client->output_ofp : stdout;
    if (fwrite(bytes, 1, n, out) < (size_t)n && !client->error_flag)
        http_set_error(client, "Cannot write the output: %s", strerror(errno));
}

void http_show_progress(httpClient *client, long long total)
{
    if (client->stat_flag != 1 || client->output_ofp == nullptr)
        return;
    printf("\r");
    fflush(stdout);
    int length = client->response_content_length;
    if (length >= 1)
        printf("Read %lldk of %ik - %.2f%% complete.", total / 1024, length / 1024, (double)total / length * 100);
    else
        printf("File Size Unknown. Read %lld bytes.", total);
    fflush(stdout);
}

void http_parse_header_line(httpClient *client, const char *line)
{
    struct Target {
        const char *name;
        char *text;
        int capacity;
        int *number;
    };
    httpClient *c = client;
    const Target targets[] = {
        {"Date", c->response_date, sizeof c->response_date, nullptr},
        {"Expires", c->response_expires, sizeof c->response_expires, nullptr},
        {"Content-Type", c->response_content_type, sizeof c->response_content_type, nullptr},
        {"Server", c->response_server_string, sizeof c->response_server_string, nullptr},
        {"Transfer-Encoding", c->response_transfer_encoding, sizeof c->response_transfer_encoding, nullptr},
        {"Connection", c->response_connection, sizeof c->response_connection, nullptr},
        {"Last-Modified", c->response_last_modified, sizeof c->response_last_modified, nullptr},
        {"Status", nullptr, 0, &c->response_status},
        {"Content-Length", nullptr, 0, &c->response_content_length},
        {"Age", nullptr, 0, &c->response_age},
    };
    for (const Target &target : targets) {
        if (!prefix_equal(line, target.name, (int)strlen(target.name)))
            continue;
        char value[1024];
        get_field(line, ':', 2, value, sizeof value);
        trim(value);
        if (target.text != nullptr)
            copy_bounded(target.text, value, target.capacity);
        else
            *target.number = atoi(value);
        return;
    }
}

// A read that failed because the server went quiet says so; any other
// failure is the connection closing early, told by the caller's text.
static void report_failed_read(httpClient *client, const char *closed_text)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        http_set_error(client, "The server sent nothing for %d seconds.", client->timeout_seconds);
    else
        http_set_error(client, "%s", closed_text);
}

static bool read_head(httpClient *client)
{
    char line[1024];
    for (;;) {
        errno = 0;
        int n = recv_line(line, sizeof line, client->sockfd);
        if (n < 0) {
            report_failed_read(client, "Connection closed before the end of the response head.");
            return false;
        }
        if (client->header_flag == 1)
            http_write_output(client, line, n);
        bool last = strcmp(line, "\r\n") == 0 || strcmp(line, "\n") == 0;
        strip_newline(line);
        http_parse_header_line(client, line);
        if (last)
            return true;
    }
}

static void read_plain_body(httpClient *client)
{
    char buffer[32776];
    long long total = 0;
    while (!client->error_flag) {
        ssize_t n = recv(client->sockfd, buffer, sizeof buffer, 0);
        if (n > 0)
            total += n;
        http_show_progress(client, total);
        if (n < 0)
            report_failed_read(client, "Connection failed in the middle of the body.");
        if (n <= 0)
            return;
        http_write_output(client, buffer, (int)n);
    }
}

// The size at the start of a chunk-size line: hexadecimal digits, then
// nothing, or white space and a chunk extension. False for anything else,
// and for a size beyond what a chunk may be here.
static bool chunk_size(const char *line, int *size)
{
    long long value = 0;
    const char *digit = line;
    for (; isxdigit((unsigned char)*digit); digit++) {
        int nibble = isdigit((unsigned char)*digit) ? *digit - '0' : (tolower((unsigned char)*digit) - 'a' + 10);
        value = value * 16 + nibble;
        if (value > INT_MAX)
            return false;
    }
    const char *rest = digit + strspn(digit, " \t");
    if (digit == line || (*rest != '\0' && *rest != ';'))
        return false;
    *size = (int)value;
    return true;
}

// A connection that closes before the last chunk has cut the body short.
static void read_chunked_body(httpClient *client)
{
    char line[1024], buffer[4096];
    long long total = 0;
    while (!client->error_flag) {
        errno = 0;
        if (recv_line(line, sizeof line, client->sockfd) < 0) {
            report_failed_read(client, "Connection closed before the last chunk.");
            return;
        }
        strip_newline(line);
        trim(line);
        int size;
        if (!chunk_size(line, &size)) {
            http_set_error(client, "Protocol Error, invalid chunk size: '%.64s'", line);
            return;
        }
        if (size == 0)
            return;
        for (int received = 0; received < size && !client->error_flag;) {
            int want = size - received < (int)sizeof buffer ? size - received : (int)sizeof buffer;
            errno = 0;
            ssize_t n = recv(client->sockfd, buffer, want, 0);
            if (n <= 0) {
                report_failed_read(client, "Connection closed in the middle of a chunk.");
                return;
            }
            http_write_output(client, buffer, (int)n);
            total += n;
            received += (int)n;
            http_show_progress(client, total);
        }
        recv_line(line, sizeof line, client->sockfd);
        if (!client->error_flag && strcmp(line, "\r\n") != 0)
            http_set_error(client, "Protocol Error, expecting chunk terminator but received %i,%i",
                           (int)(signed char)line[0], (int)(signed char)line[1]);
    }
}

void http_read_response(httpClient *client)
{
    if (!read_head(client))
        return;
    if (prefix_equal(client->response_transfer_encoding, "chunked", 7))
        read_chunked_body(client);
    else
        read_plain_body(client);
    if (client->output_ofp != nullptr && fflush(client->output_ofp) != 0 && !client->error_flag)
        http_set_error(client, "Cannot write the output: %s", strerror(errno));
}

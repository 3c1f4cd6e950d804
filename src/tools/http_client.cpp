// The http_request sub-mode: options and usage, the URL taken apart, the
// connection and the request as it goes on the wire. The answer is read
// in http_response.cpp.
#include "tools/http_client.h"
#include "tools/tools.h"

#include "config/server_config.h"
#include "base/string_helpers.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

void http_set_error(httpClient *client, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(client->error_string, sizeof client->error_string, format, args);
    va_end(args);
    client->error_flag = 1;
}

void http_client_usage()
{
    printf("Corvex Dashboard VozOzadur by Orvane v%s\n", CXVODUZO_VERSION);
    printf("HTTP Client mode\n");
    print_build_line();
    printf("\n\n");
    printf("-v/-?\t\t\tDisplay Version and Usage Information\n");
    printf("-u <url>\t\tThe URL that you wish to connect to.\n");
    printf("-m <method>\tThe http request method, one of POST,GET, or HEAD.\n");
    printf("-o <file>\t\tOutput file.  By default, the results are shown in stanard out.\n");
    printf("-p <file>\t\tThe system path to a file containing your url-encoded post data if applicable.\n");
    printf("-h\t\t\t\tIf specified, the http headers from the server will be included in the output.\n");
    printf("-s\t\t\t\tDisplay a status bar.  Requires the -o flag.\n");
    printf("\n");
}

// A server that stops answering must not hold the run for ever.
static const int default_timeout_seconds = 60;
static const int max_timeout_seconds = 86400;

static int wait_seconds(const char *text)
{
    int seconds = atoi(text);
    if (seconds <= 0)
        return default_timeout_seconds;
    return seconds > max_timeout_seconds ? max_timeout_seconds : seconds;
}

static void read_options(httpClient *client, int argc, char **argv)
{
    optind = 1;
    int option;
    while ((option = getopt(argc, argv, "shm:u:o:p:t:v?")) != -1) {
        switch (option) {
        case 'u': copy_bounded(client->url, optarg, sizeof client->url); break;
        case 'o': copy_bounded(client->output_file, optarg, sizeof client->output_file); break;
        case 'p': copy_bounded(client->post_data_path, optarg, sizeof client->post_data_path); break;
        case 'h': client->header_flag = 1; break;
        case 's': client->stat_flag = 1; break;
        case 't': client->timeout_seconds = wait_seconds(optarg); break;
        case 'm':
            if (prefix_equal(optarg, "post", 4))
                client->request_method = 1;
            else if (prefix_equal(optarg, "head", 4))
                client->request_method = 2;
            else if (prefix_equal(optarg, "get", 3))
                client->request_method = 0;
            break;
        default:
            http_client_usage();
            exit(0);
        }
    }
}

// Only plain http is spoken; fetching an https URL in the clear would
// hand its secrets to the network.
static bool is_http_scheme(const char *url)
{
    int colon = find_char(url, ':', 1);
    return colon == 4 && prefix_equal(url, "http", 4);
}

static void split_url(httpClient *client)
{
    const char *url = client->url;
    char rest[1024];
    copy_bounded(rest, url + find_char(url, ':', 1) + 1, sizeof rest);
    trim(rest);
    if (strncmp(rest, "//", 2) == 0) {
        char host[256];
        int length = (int)strcspn(rest + 2, "/");
        copy_bounded(host, rest + 2, length + 1 < (int)sizeof host ? length + 1 : (int)sizeof host);
        int colon = find_char(host, ':', 1);
        if (colon > 0) {
            int port = 0;
            for (const char *digit = host + colon + 1; *digit >= '0' && *digit <= '9' && port <= 65535; digit++)
                port = port * 10 + (*digit - '0');
            client->http_port = port;
            host[colon] = '\0';
        }
        copy_bounded(client->http_host, host, sizeof client->http_host);
    }
    int path = find_char(url, '/', 3);
    copy_bounded(client->request_line, path < 0 ? "/" : url + path, sizeof client->request_line);
}

static void open_post_data(httpClient *client)
{
    struct stat status;
    if (is_blank(client->post_data_path))
        http_set_error(client, "You must specify a post data input file when selecting the POST method.");
    else if (file_status(client->post_data_path, &status) != 0)
        http_set_error(client, "stat failed, cannot open post data input file.");
    else if ((client->post_data_ifp = fopen(client->post_data_path, "rb")) == nullptr)
        http_set_error(client, "fopen failed, cannot open post data input file.");
    else
        client->post_len = status.st_size;
}

httpClient *http_client_new(int argc, char **argv)
{
    httpClient *client = new (std::nothrow) httpClient{};
    if (client == nullptr)
        return nullptr;
    client->http_port = 80;
    client->timeout_seconds = default_timeout_seconds;
    client->sockfd = -1;
    if (argc > 1)
        read_options(client, argc - 1, argv + 1);
    if (is_blank(client->url)) {
        http_set_error(client, "URL (-u) is a required parameter.");
        return client;
    }
    trim(client->url);
    if (!is_http_scheme(client->url)) {
        http_set_error(client, "Only http:// URLs can be fetched: '%s'", client->url);
        return client;
    }
    split_url(client);
    if (client->request_method == 1)
        open_post_data(client);
    return client;
}

void http_connect(httpClient *client)
{
    struct addrinfo hints = {}, *addresses = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (is_blank(client->http_host) || getaddrinfo(client->http_host, nullptr, &hints, &addresses) != 0) {
        http_set_error(client, "Cannot determine hostname: \"%s\"", client->http_host);
        return;
    }
    struct sockaddr_in address = *(struct sockaddr_in *)addresses->ai_addr;
    freeaddrinfo(addresses);
    client->sockfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client->sockfd < 0) {
        http_set_error(client, "Cannot create socket.");
        return;
    }
    // On Linux the send limit also bounds connect().
    struct timeval limit = {client->timeout_seconds, 0};
    setsockopt(client->sockfd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(client->sockfd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    address.sin_port = htons((uint16_t)client->http_port);
    bool port_valid = client->http_port > 0 && client->http_port <= 65535;
    if (!port_valid || connect(client->sockfd, (struct sockaddr *)&address, sizeof address) != 0)
        http_set_error(client, "Cannot connect to remote host (incorrect port?).");
}

static void send_bytes(httpClient *client, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t sent = send(client->sockfd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return; // the reply, or its absence, tells what the server made of it
        bytes += sent;
        length -= (size_t)sent;
    }
}

static void send_text(httpClient *client, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void send_text(httpClient *client, const char *format, ...)
{
    char text[1400];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    send_bytes(client, text, length < (int)sizeof text ? (size_t)length : sizeof text - 1);
}

void http_send_request(httpClient *client)
{
    static const char *const methods[] = {"GET", "POST", "HEAD"};
    send_text(client, "%s %s HTTP/1.1\n", methods[client->request_method], client->request_line);
    send_text(client, "Host: %s\n", client->http_host);
    send_text(client, "Connection: close\n");
    if (client->request_method == 1)
        send_text(client, "Content-Length: %lld\n", client->post_len);
    send_text(client, "User-Agent: cxAppServer/%s\n\n", CXVODUZO_VERSION);
    if (client->request_method != 1)
        return;
    char piece[2047];
    size_t length;
    while ((length = fread(piece, 1, sizeof piece, client->post_data_ifp)) > 0)
        send_bytes(client, piece, length);
}

void http_open_output(httpClient *client)
{
    if (is_blank(client->output_file))
        return;
    client->output_ofp = fopen(client->output_file, "wb");
    if (client->output_ofp == nullptr)
        http_set_error(client, "Cannot open output file: '%s'\n", client->output_file);
}

void http_client_close(httpClient *client)
{
    if (client->output_ofp != nullptr)
        fclose(client->output_ofp);
    if (client->post_data_ifp != nullptr)
        fclose(client->post_data_ifp);
    if (client->sockfd >= 0)
        close(client->sockfd);
}

int http_request_main(int argc, char **argv)
{
    httpClient *client = http_client_new(argc, argv);
    if (client == nullptr) {
        printf("ERROR: Cannot allocate http client.\n");
        return 1;
    }
    if (!client->error_flag)
        http_connect(client);
    if (!client->error_flag)
        http_send_request(client);
    if (!client->error_flag)
        http_open_output(client);
    if (!client->error_flag)
        http_read_response(client);
    if (client->error_flag)
        printf("ERROR: %s\n", client->error_string);
    int status = client->error_flag ? 1 : 0;
    http_client_close(client);
    delete client;
    return status;
}

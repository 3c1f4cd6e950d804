// Start-up: the process-wide defaults, the usage text and the client's
// identity.
#include "config/server_config.h"

#include "config/config_lists.h"
#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "base/string_helpers.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

static const ServerConfig default_config = {
    "/var/log/cx_voduzo", "/usr/local/cxvoduzo/cx_voduzo.conf", "/usr/local/cxvoduzo", "", "", 0, 0, "",
    default_request_timeout_seconds, default_body_timeout_seconds, default_max_header_lines,
    default_max_header_bytes};

ServerConfig server_config = default_config;

void set_defaults()
{
    reset_request_info();
    server_config = default_config;
    server_config.service_port = -1; // looked up by service_port() when asked for
    reset_config_lists();
    reset_response_info();
}

void print_build_line()
{
    printf("%s, (%s@%s)\n", CXVODUZO_BUILD_DATE, CXVODUZO_BUILD_USER, CXVODUZO_BUILD_HOST);
}

void print_usage()
{
    printf("Corvex VozOzadur v%s\n", CXVODUZO_VERSION);
    print_build_line();
    printf("\n\n");
    printf("-v/-?\t\t\tDisplay Version and Usage Information\n");
    printf("-d\t\t\tEnable debugging code.  [extra logging]\n");
    printf("-l <logfile>\t\tSpecify the path to the log file.\n");
    printf("-b <install_path>\tSpecify the alternate installation path.\n");
    printf("\n");
    fflush(stdout);
}

int identify_peer()
{
    RequestInfo &r = request_info;
    if (server_config.debug)
        log_message("Gathering information about the remote peer.");
    r.peer_address[0] = '\0';
    r.peer_host[0] = '\0';
    struct sockaddr_storage peer;
    socklen_t size = sizeof peer;
    if (getpeername(1, (struct sockaddr *)&peer, &size) == 0) {
        if (server_config.debug)
            log_message("getpeernamed.");
        char text[INET6_ADDRSTRLEN] = "";
        if (peer.ss_family == AF_INET)
            inet_ntop(AF_INET, &((struct sockaddr_in *)&peer)->sin_addr, text, sizeof text);
        else if (peer.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &((struct sockaddr_in6 *)&peer)->sin6_addr, text, sizeof text);
        if (text[0] != '\0' && strlen(text) <= 32) {
            copy_bounded(r.peer_address, text, sizeof r.peer_address);
            copy_bounded(r.peer_host, text, sizeof r.peer_host);
        }
        return 1;
    }
    if (server_config.debug)
        log_message("Could not getpeername.");
    if (server_config.debug == 1) {
        copy_bounded(r.peer_address, "127.0.0.1", sizeof r.peer_address);
        copy_bounded(r.peer_host, "localhost", sizeof r.peer_host);
        return 1;
    }
    copy_bounded(response_info.error_message, "This program must be executed from inetd/xinetd.",
                 sizeof response_info.error_message);
    log_message(response_info.error_message);
    return 0;
}

// The services database is read only by the pages that show the port, not
// by every request.
int service_port()
{
    if (server_config.service_port < 0) {
        struct servent *service = getservbyname("cxvoduzo", "tcp");
        server_config.service_port = service ? ntohs((uint16_t)service->s_port) : 0;
        endservent();
    }
    return server_config.service_port;
}

void install_file_path(char *out, int capacity, const char *sub_path)
{
    const char *install = server_config.install_path;
    size_t length = strlen(install);
    bool slash = length > 0 && install[length - 1] == '/';
    format_bounded(out, capacity, slash ? "%s%s" : "%s/%s", install, sub_path);
}

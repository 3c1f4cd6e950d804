// SPDX-License-Identifier: Apache-2.0
// The connection's facts: the peer's address from the socket, and the
// server's port from the services database or else the socket.
#include "http/peer.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "http/request.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

std::string peer_address_text(const struct sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &((const struct sockaddr_in *)address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const struct in6_addr &ip = ((const struct sockaddr_in6 *)address)->sin6_addr;
        // An IPv4 client of a socket that listens on both families: its
        // own address, as the log, the access log, TrustedProxies and the
        // database programs know it.
        if (IN6_IS_ADDR_V4MAPPED(&ip))
            inet_ntop(AF_INET, &ip.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &ip, text, sizeof text);
    }
    return text;
}

bool identify_peer(int socket, Request &request)
{
    log_debug("Gathering information about the remote peer.");
    request.peer_address.clear();
    request.peer_host.clear();
    struct sockaddr_storage peer;
    socklen_t size = sizeof peer;
    if (getpeername(socket, (struct sockaddr *)&peer, &size) != 0) {
        log_debug("Could not getpeername.");
        return false;
    }
    log_debug("getpeernamed.");
    request.peer_is_socket = true;
    const std::string address = peer_address_text((const struct sockaddr *)&peer);
    // A longer text is no address the pages and the database expect.
    if (!address.empty() && address.size() <= max_peer_address_bytes + 1) {
        request.peer_address = cut(address, max_peer_address_bytes);
        request.peer_host = address;
    }
    return true;
}

// The services database, as the "files" source of getservbyname reads
// it: "name port/protocol aliases...", blanks between the fields, "#"
// starting a comment, a line with a port beyond 32 bits left out; the
// first entry whose name or an alias is `name` with protocol `protocol`
// gives the port (its low 16 bits). Only lines that hold the name
// are parsed, so a file without it costs one search. None when the file
// cannot be read whole (getservbyname answers then).
static std::optional<int> services_file_port(std::string_view name, std::string_view protocol)
{
    constexpr size_t max_services_bytes = 4u << 20;
    std::string data;
    if (!read_file("/etc/services", data, max_services_bytes))
        return std::nullopt;
    std::string_view text(data);
    std::boyer_moore_horspool_searcher search(name.begin(), name.end());
    auto next = [&text, &search](size_t from) {
        auto hit = std::search(text.begin() + (ptrdiff_t)std::min(from, text.size()), text.end(), search);
        return hit == text.end() ? std::string_view::npos : (size_t)(hit - text.begin());
    };
    for (size_t at = next(0); at != std::string_view::npos; at = next(at + 1)) {
        size_t start = text.rfind('\n', at);
        start = start == std::string_view::npos ? 0 : start + 1;
        size_t line_end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(start, line_end - start);
        at = line_end;
        line = line.substr(0, line.find('\0')); // a line is read as a C string
        line = line.substr(0, line.find('#'));
        std::vector<std::string> fields;
        for (size_t i = 0; i < line.size();) {
            size_t first = i;
            while (i < line.size() && !isspace((unsigned char)line[i]))
                i++;
            if (i > first)
                fields.emplace_back(line.substr(first, i - first));
            while (i < line.size() && isspace((unsigned char)line[i]))
                i++;
        }
        if (fields.size() < 2)
            continue;
        const char *digits = fields[1].c_str();
        char *end = nullptr;
        unsigned long port = strtoul(digits, &end, 0); // octal and hexadecimal too; a 32-bit number
        if (end == digits || *end != '/' || port > 0xffffffffUL || std::string_view(end + 1) != protocol)
            continue;
        if (std::find(fields.begin() + 2, fields.end(), name) != fields.end() || fields[0] == name)
            return (int)(port & 0xffff);
    }
    return 0;
}

// The port the connection on descriptor 0 was accepted on; 0 when it is
// no TCP socket (a request typed on a terminal).
static int local_port()
{
    struct sockaddr_storage local;
    socklen_t size = sizeof local;
    if (getsockname(0, (struct sockaddr *)&local, &size) != 0)
        return 0;
    if (local.ss_family == AF_INET)
        return ntohs(((struct sockaddr_in *)&local)->sin_port);
    if (local.ss_family == AF_INET6)
        return ntohs(((struct sockaddr_in6 *)&local)->sin6_port);
    return 0;
}

// Looked up once per process, in the services file itself where it can
// be read: the name service would load its configuration and modules first.
// The services database belongs to the system, which need not list the
// service: the port it was reached on is then the answer.
int service_port()
{
    static int port = -1;
    if (port < 0) {
        std::optional<int> from_file = services_file_port("cxvoduzo", "tcp");
        if (from_file)
            port = *from_file;
        else {
            struct servent *service = getservbyname("cxvoduzo", "tcp");
            port = service ? ntohs((uint16_t)service->s_port) : 0;
            endservent();
        }
        if (port == 0)
            port = local_port();
    }
    return port;
}

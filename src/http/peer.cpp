// The connection's facts: the peer's address from the socket, and the
// server's port from the services database.
#include "http/peer.h"

#include "base/log.h"
#include "base/text.h"
#include "http/request.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &((struct sockaddr_in *)&peer)->sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &((struct sockaddr_in6 *)&peer)->sin6_addr, text, sizeof text);
    std::string_view address = text;
    // A longer text is no address the pages and the database expect.
    if (!address.empty() && address.size() <= max_peer_address_bytes + 1) {
        request.peer_address = cut(address, max_peer_address_bytes);
        request.peer_host = address;
    }
    return true;
}

// The services database is read only by the pages that show the port, not
// by every request.
int service_port()
{
    static int port = -1;
    if (port < 0) {
        struct servent *service = getservbyname("cxvoduzo", "tcp");
        port = service ? ntohs((uint16_t)service->s_port) : 0;
        endservent();
    }
    return port;
}

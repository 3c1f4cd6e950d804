// SPDX-License-Identifier: Apache-2.0
// The connection's facts: who is on the other end, and which port the
// server answers on.
#pragma once

#include <string>

struct Request;
struct sockaddr;

// The text of an IPv4 or IPv6 socket address; an IPv4 address mapped into
// IPv6 (::ffff:127.0.0.1) is written as the IPv4 address it is. Empty for
// another family.
std::string peer_address_text(const struct sockaddr *address);

// Fills the request's peer address and host from descriptor `socket`
// (IPv4 or IPv6). False when it is not a socket.
bool identify_peer(int socket, Request &request);

// The port of the "cxvoduzo" entry of the services database; without
// one, the local port of the connection on descriptor 0 (0 when that is
// no socket). Looked up only when a page or a database program's
// environment (SERVER_PORT) asks for it, never at start-up.
int service_port();

// SPDX-License-Identifier: Apache-2.0
// The peer's address: an IPv4 client of a dual-stack socket is named by
// its IPv4 address, in the request as in every log.
#include "http/peer.h"
#include "http/request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Only the family and the address are set, so the port and scope are zero; inet_pton returns 1
// only when the text parses.
static std::string text_of_ipv6(const char *address)
{
    struct sockaddr_in6 peer = {};
    peer.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, address, &peer.sin6_addr), 1) << address;
    return peer_address_text((const struct sockaddr *)&peer);
}

TEST(PeerAddress, MappedIPv4IsWrittenAsIPv4)
{
    // Only the ::ffff: prefix marks an IPv4-mapped address; other IPv6 addresses keep their IPv6
    // text, even when their low 32 bits match an IPv4 address.
    const struct {
        const char *address, *expected;
    } cases[] = {
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::ffff:203.0.113.9", "203.0.113.9"},
        {"::1", "::1"},
        {"2001:db8::ffff:7f00:1", "2001:db8::ffff:7f00:1"}, // the same low bits, not mapped
        {"::127.0.0.1", "::127.0.0.1"},                     // compatible, not mapped
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of_ipv6(c.address), c.expected) << c.address;

    struct sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0xc0000207); // 192.0.2.7
    EXPECT_EQ(peer_address_text((const struct sockaddr *)&v4), "192.0.2.7");
    // A family other than IPv4 or IPv6 gives empty text.
    struct sockaddr unix_family = {};
    unix_family.sa_family = AF_UNIX;
    EXPECT_EQ(peer_address_text(&unix_family), "");
}

// A real connection from 127.0.0.1 accepted on a socket bound to "::".
TEST(PeerAddress, IPv4ClientOfADualStackSocket)
{
    int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        GTEST_SKIP() << "no IPv6 sockets here";
    int no = 0;
    // With IPV6_V6ONLY at 0 the socket bound to :: also takes IPv4 clients, which it sees as
    // ::ffff: mapped addresses.
    setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    struct sockaddr_in6 any = {};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    // Binding port 0 lets the kernel pick a free port, and getsockname reads that port back into
    // any.
    socklen_t size = sizeof any;
    if (bind(listener, (struct sockaddr *)&any, sizeof any) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (struct sockaddr *)&any, &size) != 0) {
        close(listener);
        GTEST_SKIP() << "cannot listen on ::";
    }
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in loopback = {};
    loopback.sin_family = AF_INET;
    // sin6_port is already in network byte order, so it is copied without conversion.
    loopback.sin_port = any.sin6_port;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, (struct sockaddr *)&loopback, sizeof loopback), 0);
    // A blocking connect returns once the handshake is done, so the connection is already waiting
    // to be accepted.
    int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    Request request;
    // The client reached the IPv6 socket over IPv4, and both the address and the host must be
    // written as plain IPv4.
    EXPECT_TRUE(identify_peer(accepted, request));
    EXPECT_EQ(request.peer_address, "127.0.0.1");
    EXPECT_EQ(request.peer_host, "127.0.0.1");
    close(accepted);
    close(client);
    close(listener);
}

// The OpenInsight engine client: a TCP connection to the engine's command
// listener, length-framed records both ways, and the output carried in the
// reply to a command.
//
// A record travels as its length in 8 decimal digits and then its bytes.
// Every wait (connecting, each reply) lasts at most `timeout_seconds`. A
// connection whose reply went missing, broke off or came with a length
// field that is not a length is shut down, so no later record is sent on
// it and no late or stray bytes are taken for a later reply.
#pragma once

#include "platform/platform.h"

// The connected socket, or -1 when the host does not resolve to an IPv4
// address or the engine cannot be reached in time.
int oi_connect(const char *host, int port, int timeout_seconds);

// Sends one record and reads the reply. Returns the reply body (its last
// byte removed; free() it) when the whole reply came and begins with "0",
// else null. With `relay_output` the body's output goes to the client.
// `shown` is the record as the debug log shows it (null: the record).
char *oi_request(int socket, const char *record_text, int relay_output, int timeout_seconds, const char *shown);

// 0 on success, -1 on failure.
int oi_login(int socket, const PlatformRecord *record);
int oe_exec(int socket, const char *command, const PlatformRecord *record, const char *shown_command);
int oi_logout(int socket, const PlatformRecord *record);

// Writes the output held in an execute reply to the client.
void oi_relay_output(const char *body, long length);

// SPDX-License-Identifier: Apache-2.0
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

#include "modules/connector/wdb_relay.h"
#include "platform/platform.h"

#include <optional>
#include <string>
#include <string_view>

// The longest command an engine keeps: its record, with the record's
// type and separators, then fits into 1023 bytes.
constexpr size_t max_engine_command_bytes = 1020;
constexpr size_t max_engine_record_bytes = 1023;

// The connected socket, or -1 when the host does not resolve to an IPv4
// address or the engine cannot be reached in time.
int connect_to_engine(const std::string &host, int port, int timeout_seconds);

// Sends one record and reads the reply: true when the whole reply came
// and begins with "0". The reply's output goes to `output_to` (null: it
// carries none for the client). `shown` is the record as the debug log
// shows it (none: the record itself).
bool send_engine_record(int socket, std::string_view record_text, std::optional<std::string_view> shown,
                        int timeout_seconds, ClientAnswer *output_to);

// Each true when the engine accepted the record.
bool log_in_to_engine(int socket, const PlatformRecord &record);
// `shown_command`: the command as the debug log shows it (none: the
// command itself).
bool run_engine_command(int socket, std::string_view command, const PlatformRecord &record,
                        std::optional<std::string_view> shown_command, ClientAnswer &answer);
bool log_out_of_engine(int socket, const PlatformRecord &record);

// Writes the output held in an execute reply to the client.
void relay_engine_output(std::string_view body, ClientAnswer &answer);

// SPDX-License-Identifier: Apache-2.0
// The one HTTP request of this process: the request line and the header
// block, read from the client stream into a Request. The body stays
// unread in the stream for the module that wants it. Which handler and
// resource the path names is the entry routine's business (it needs the
// settings); the reader knows only HTTP.
#pragma once

#include "base/outcome.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ClientStream;

// The longest lines read, line end included: a longer request line is
// answered 414, a longer header line 431, and neither is read in part.
constexpr size_t max_request_line_bytes = 2047;
constexpr size_t max_header_line_bytes = 1023;
// Longest kept texts; longer ones are cut where they are read.
constexpr size_t max_method_bytes = 1023;
constexpr size_t max_uri_bytes = 2047; // also the path and the query string
constexpr size_t max_protocol_bytes = 1023;
constexpr size_t max_header_value_bytes = 1023; // also an extra header's name and joined value
constexpr size_t max_handler_name_bytes = 31;
constexpr size_t max_resource_bytes = 63;
// The longest textual IP address (an IPv6 address with an IPv4 tail).
constexpr size_t max_peer_address_bytes = 45;
// The last X-Forwarded-For entry is kept up to this length: more than any
// address text, so a longer entry stays recognisably no address.
constexpr size_t max_forwarded_entry_bytes = 63;

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    bool started = false;    // reading began; the error document reads the request when not
    bool line_whole = false; // the request line was read up to its line end
    std::string method;
    std::string uri;      // as sent
    std::string protocol; // empty for a request line without one
    std::string path;     // the uri before "?"
    std::string query_string;
    std::string handler; // derived from the path by the entry routine
    std::string resource;
    std::string peer_address;
    std::string peer_host;
    bool peer_is_socket = false; // the peer is a connection's other end, not a run by hand
    bool nothing_sent = false;   // the connection ended before the request's first byte
    std::optional<std::string> accept, user_agent, cookie, connection, content_type, remote_user, referer, host;
    std::optional<std::string> origin; // for the dashboard's same-origin check of its forms
    // The last entry of X-Forwarded-For (its lines read as one list): the
    // client a trusted proxy names.
    std::optional<std::string> forwarded_for;
    std::string authorization;
    std::string auth_user;  // the Basic user name, once the credentials matched
    int content_length = 0; // held within the int range
    bool chunked = false;   // Transfer-Encoding: chunked (read with read_chunked_body)
    // The headers beyond the fixed set that the handler asks for, in the
    // order first received; a repeated one keeps one record.
    std::vector<Header> extra_headers;

    bool is_head() const { return method == "HEAD"; }
    bool has_body() const { return chunked || content_length > 0; }
    // Whether the client asks to send another request on this connection:
    // an HTTP/1.1 request unless its Connection header names "close", an
    // HTTP/1.0 one only when it names "keep-alive", the oldest form never.
    bool asks_to_keep_connection() const;
};

struct HeaderLimits {
    int max_lines;
    int max_bytes; // line ends included
};

// Reads the request line: method, uri, path, query string and protocol.
// A failure carries the status and message of the refusal (logged here);
// its message may be empty where nothing is logged.
Outcome read_request_line(ClientStream &client, Request &request);

// Reads the header block. `extra_names`: the handler's extraHeaders list,
// comma-separated, without spaces. Fails 431 when a limit is broken, 400
// when the body's framing is unclear (a Content-Length that is not all
// digits or contradicts another, one beside Transfer-Encoding) or a line
// is malformed (a folded line, a blank before the colon), and 501 for a
// transfer coding other than chunked.
Outcome read_request_headers(ClientStream &client, Request &request, const HeaderLimits &limits,
                             std::string_view extra_names);

// For an answer that fails before the request was read: its method (HEAD
// answers carry no body) and its header block (the Accept header), with
// no checks beyond the line lengths.
void read_request_unchecked(ClientStream &client, Request &request, const HeaderLimits &limits);

// HTTP/1.0 or HTTP/1.1: the protocols a status line may name.
bool supported_protocol(std::string_view protocol);

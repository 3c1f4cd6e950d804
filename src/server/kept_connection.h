// SPDX-License-Identifier: Apache-2.0
// What one connection carries from one request to the next when it is
// kept: how many requests it served, its peer and a Basic check that
// succeeded; and the rules that decide whether it may carry another request.
#pragma once

#include "base/outcome.h"

#include <string>
#include <string_view>

class ClientStream;
struct Request;
struct RequestContext;
class Settings;

// A successful Basic check, for the identical Authorization value of the
// same handler: the password hash is computed once per connection.
struct RememberedCredentials {
    std::string handler;
    std::string authorization;
    std::string user;
};

// The connection's peer, as the first request found it: it never changes.
struct ConnectionPeer {
    bool known = false;
    std::string address, host;
};

struct ConnectionState {
    int requests = 0; // started so far, this one included
    ConnectionPeer peer;
    RememberedCredentials credentials;
};

// Whether the answer to `request` may leave the connection open: the
// setting is on, the client asks for it, the request is not the last the
// connection may carry, and it is no dashboard save (after which the
// next request must read the configuration anew).
bool may_keep_connection(const Settings &settings, const Request &request, std::string_view module_name,
                         int request_number);

// The handler's credentials check, or the remembered success.
Outcome check_credentials_once(RequestContext &context, RememberedCredentials &remembered);

// Reads and drops what the module left of the request's body, up to
// max_drained_body_bytes (a chunked body to its end); false when more
// is left, or it did not arrive, and the connection must close.
bool drain_unread_body(ClientStream &client);

// SPDX-License-Identifier: Apache-2.0
// The rules of a kept connection and the state it carries between requests.
#include "server/kept_connection.h"

#include "config/settings.h"
#include "http/client_stream.h"
#include "http/request.h"
#include "http/request_body.h"
#include "modules/module.h"
#include "server/handler.h"
#include "server/module_registry.h"

bool may_keep_connection(const Settings &settings, const Request &request, std::string_view module_name,
                         int request_number)
{
    // request_number includes this request, so with KeepAliveRequests 100 the hundredth request
    // (100 >= 100) closes the connection.
    if (!settings.keep_alive || !request.asks_to_keep_connection() || request_number >= settings.keep_alive_requests)
        return false;
    // For the dashboard's module only GET and HEAD keep the connection open.
    return !selects_dashboard(module_name) || request.method == "GET" || request.method == "HEAD";
}

Outcome check_credentials_once(RequestContext &context, RememberedCredentials &remembered)
{
    Request &request = context.request;
    // A success is reused only for a non-empty Authorization identical to the remembered one on
    // the same handler. It then sets what check_credentials sets on success, without hashing
    // again.
    if (!remembered.authorization.empty() && remembered.handler == request.handler &&
        remembered.authorization == request.authorization) {
        context.response.ask_for_credentials = true;
        request.auth_user = remembered.user;
        return Outcome::done();
    }
    Outcome access = check_credentials(context);
    // A handler without AuthType succeeds with an empty user, so it is never remembered.
    if (access.ok() && !request.auth_user.empty())
        remembered = {request.handler, request.authorization, request.auth_user};
    return access;
}

bool drain_unread_body(ClientStream &client)
{
    long long unread = client.unread_body();
    // A negative count is taken as a chunked body, read to its end within the limit and discarded.
    if (unread < 0) {
        std::string dropped;
        return read_chunked_body(client, (size_t)max_drained_body_bytes, dropped) == ChunkedRead::complete;
    }
    if (unread > max_drained_body_bytes)
        return false;
    char dropped[8192];
    while (client.unread_body() > 0) {
        size_t wanted = (size_t)std::min<long long>(client.unread_body(), (long long)sizeof dropped);
        // A read of zero or fewer bytes means the rest of the body will not arrive.
        if (client.read(dropped, wanted) <= 0)
            return false;
    }
    return true;
}

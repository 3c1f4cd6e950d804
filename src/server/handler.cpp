// SPDX-License-Identifier: Apache-2.0
// The handler's part in a request: its name and resource, its extra
// headers and its Basic credentials.
#include "server/handler.h"

#include "base/ip_address.h"
#include "base/log.h"
#include "base/text.h"
#include "config/settings.h"
#include "http/auth.h"
#include "modules/module.h"
#include "server/module_registry.h"

#include <algorithm>

// The user name of AuthUsername counts with its first 63 bytes only.
static const size_t max_auth_user_bytes = 63;

// Splits on the number of "/" in the path. None makes the whole path the resource. One gives only
// the handler. Two or more give the handler and the resource from the second and third
// "/"-separated fields, the first being empty for a path that starts with "/". Each piece is cut
// to its byte limit.
void derive_handler_and_resource(const Settings &settings, Request &request)
{
    const std::string_view path = request.path;
    long slashes = std::count(path.begin(), path.end(), '/');
    if (slashes == 0) {
        request.resource = cut(path, max_resource_bytes);
    } else {
        request.handler = cut(field_view(path, '/', 2), max_handler_name_bytes);
        if (slashes >= 2)
            request.resource = cut(field_view(path, '/', 3), max_resource_bytes);
    }
    // The fallbacks run in this order so that the handler is settled first: when the path named no
    // handler, the handler's own DefaultResource is looked up under the default handler.
    if (request.handler.empty())
        request.handler = cut(settings.default_handler, max_handler_name_bytes);
    if (request.resource.empty())
        request.resource =
            cut(settings.module_setting(request.handler, "DefaultResource").value_or(""), max_resource_bytes);
    if (request.resource.empty())
        request.resource = cut(settings.default_resource, max_resource_bytes);
}

// Only space characters are removed, not other blanks; an absent setting gives an empty list.
std::string extra_header_names(const Settings &settings, std::string_view handler)
{
    std::string names = settings.module_setting(handler, "extraHeaders").value_or("");
    names.erase(std::remove(names.begin(), names.end(), ' '), names.end());
    return names;
}

HeaderLimits header_limits(const Settings &settings)
{
    return {settings.max_header_lines, settings.max_header_bytes};
}

// Shown to the refused client: it is most likely the administrator, on
// another network than the configuration allows.
static const char dashboard_refused_text[] =
    "The dashboard does not answer this address. An administrator allows it with DashboardClients in the "
    "[behavior] section of cx_voduzo.conf (/etc/cxvoduzo/cx_voduzo.conf in the Debian package), but the "
    "dashboard sends its password in plain HTTP: from another network, reach it through TLS in front of the "
    "server (docs/tls.md).";

// Every request passes while DashboardClients is unset, and so does every request for another
// module. A peer host that does not parse as an IP address counts as outside the blocks and is
// refused.
Outcome check_dashboard_client(const Settings &settings, const Request &request, std::string_view module_name)
{
    if (!settings.dashboard_clients)
        return Outcome::done();
    if (!selects_dashboard(module_name))
        return Outcome::done();
    std::optional<IpAddress> client = parse_ip_address(request.peer_host);
    if (client && any_block_contains(*settings.dashboard_clients, *client))
        return Outcome::done();
    log_format("Dashboard request from %s refused: the address is not in DashboardClients", request.peer_host.c_str());
    return Outcome::fail(403, dashboard_refused_text);
}

Outcome check_credentials(RequestContext &context)
{
    log_debug("Entering auth_basic");
    // AuthType matches case-insensitively as a prefix, so "basic" counts; any other value, or
    // none, lets the request through unchecked.
    if (!starts_with_nocase(context.handler_setting("AuthType").value_or(""), "Basic"))
        return Outcome::done();
    // Set before the check so that the 401 answer also asks the client for credentials.
    context.response.ask_for_credentials = true;
    log_debug("This handler requires authorization.");
    // Only the user name is cut; the password is compared whole.
    std::string user = cut(context.handler_setting("AuthUsername").value_or(""), max_auth_user_bytes);
    std::string password = context.handler_setting("AuthPassword").value_or("");
    if (!basic_credentials_match(context.request.authorization, user, password)) {
        log_debug("Authorization failed: the credentials do not match.");
        return Outcome::fail(401, "You are not authorized to make this request.\n");
    }
    log_debug("Authorization succeeded.");
    // auth_user is set only on success, which check_credentials_once relies on to remember it.
    context.request.auth_user = std::move(user);
    return Outcome::done();
}

void take_forwarded_client(const Settings &settings, Request &request)
{
    // The socket peer is kept when there are no TrustedProxies, no X-Forwarded-For, or a peer that
    // is no IP address or lies outside the blocks.
    if (settings.trusted_proxies.empty() || !request.forwarded_for)
        return;
    std::optional<IpAddress> peer = parse_ip_address(request.peer_host);
    if (!peer || !any_block_contains(settings.trusted_proxies, *peer))
        return;
    std::optional<IpAddress> client = parse_ip_address(*request.forwarded_for);
    if (!client) {
        log_format("X-Forwarded-For from %s names no IP address: \"%s\"; the peer's address is kept",
                   request.peer_host.c_str(), request.forwarded_for->c_str());
        return;
    }
    // The host is written from the parsed address rather than the header text, and the address is
    // a copy of it cut to its limit.
    request.peer_host = ip_address_text(*client);
    request.peer_address = cut(request.peer_host, max_peer_address_bytes);
}

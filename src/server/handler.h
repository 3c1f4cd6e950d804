// SPDX-License-Identifier: Apache-2.0
// What the request's handler decides, from the settings: its name and
// resource from the path, the extra headers it keeps, and whether the
// request carries the Basic credentials it asks for.
#pragma once

#include "base/outcome.h"
#include "http/request.h"

#include <string>

class Settings;
struct RequestContext;

// The handler is the path's first segment and the resource its second;
// an empty one falls back to DefaultHandler, then the handler's own
// DefaultResource, then DefaultResource of [behavior]. A path without
// "/" is the resource alone.
void derive_handler_and_resource(const Settings &settings, Request &request);

// The handler's extraHeaders list without its spaces, as the header
// reader takes it.
std::string extra_header_names(const Settings &settings, std::string_view handler);

HeaderLimits header_limits(const Settings &settings);

// Behind a proxy of TrustedProxies, the client is the address the proxy
// appended to X-Forwarded-For: it becomes the request's peer address and
// host. A request from any other peer keeps its peer, and so does one
// whose entry is no IP address (logged).
void take_forwarded_client(const Settings &settings, Request &request);

// With DashboardClients set, a request for a handler of the dashboard's
// module from a client outside its addresses and blocks fails 403 (with
// the page that tells how to allow one) and is logged. The client is the
// one take_forwarded_client left. Checked before anything of the
// dashboard runs and before its credentials, so that no password can be
// tried from elsewhere.
Outcome check_dashboard_client(const Settings &settings, const Request &request, std::string_view module_name);

// Done when the handler does not ask for Basic credentials (AuthType) or
// the request carries its AuthUsername and AuthPassword; else fails 401.
// A handler that asks has the answer ask the client for credentials.
Outcome check_credentials(RequestContext &context);

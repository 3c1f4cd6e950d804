// SPDX-License-Identifier: Apache-2.0
// Test helper: one request's context as the entry routine builds it, the
// Request, the Response and the RequestContext over settings and a client
// stream that the caller owns. It needs no test framework, so the fuzz
// harnesses use it as the unit tests do (through RequestFixture).
#pragma once

#include "config/settings.h"
#include "http/client_stream.h"
#include "http/request.h"
#include "http/response.h"
#include "modules/module.h"

// The settings are passed as a writable object, which binds whether the
// context holds a writable or a read-only reference to them.
struct RequestScope {
    RequestScope(Settings &settings, ClientStream &client)
        : response(client), context{settings, request, response, client}
    {
    }
    RequestScope(const RequestScope &) = delete;
    RequestScope &operator=(const RequestScope &) = delete;

    Request request;
    Response response;
    RequestContext context;
};

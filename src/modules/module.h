// SPDX-License-Identifier: Apache-2.0
// What a module is: the per-request context that the entry routine owns
// and hands to it, and the two routines every module provides.
//
// The entry routine reads the configuration and the request, creates the
// module that the request's handler names, calls init (which reads the
// handler's settings once, into the module's own typed settings), checks
// Basic credentials when the handler asks for them, then calls execute,
// which writes the whole answer. A routine that fails returns the status
// and message of its failure and writes nothing more; the entry routine
// logs the message and answers with the error document.
#pragma once

#include "base/outcome.h"
#include "config/settings.h"
#include "http/client_stream.h"
#include "http/request.h"
#include "http/response.h"
#include "modules/module_settings.h"

struct RequestContext {
    // Read-only for the whole request: a module that needs settings of its
    // own (a platform's defaults, say) reads them into a Settings of its own.
    const Settings &settings;
    Request &request;
    Response &response;
    ClientStream &client;

    // The request's handler's setting `key`, if it has one.
    std::optional<std::string> handler_setting(std::string_view key) const
    {
        return settings.module_setting(request.handler, key);
    }
    // The module's keys from the request's handler's section.
    Outcome read_handler_settings(SettingKeys keys, std::string_view module_name, HandlerSettings &values) const
    {
        return values.read(settings, request.handler, keys, module_name);
    }
};

class Module {
public:
    virtual ~Module() = default;
    // The keys the module reads from its handler's section (read in init
    // with HandlerSettings::read); the loader warns about any other key.
    virtual SettingKeys setting_keys() const = 0;
    virtual Outcome init(RequestContext &context) = 0;
    virtual Outcome execute(RequestContext &context) = 0;
};

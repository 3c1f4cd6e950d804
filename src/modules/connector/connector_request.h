// SPDX-License-Identifier: Apache-2.0
// What the connector reads of a request: the handler's settings, once,
// and the request's values, headers and body as the parameter string.
#pragma once

#include "base/outcome.h"
#include "modules/connector/connector_parameters.h"
#include "modules/module_settings.h"
#include "platform/platform.h"

#include <string>

struct RequestContext;

struct ConnectorSettings {
    PlatformRecord platform;
    bool platform_named = false; // dbType is set
    bool trust_remote_user = false;
    bool basic_authentication = false;
    std::string auth_username;
    int max_content_length = 131072;
};

// The keys the connector reads from its handler's section.
SettingKeys connector_setting_keys();
Outcome read_connector_settings(const RequestContext &context, ConnectorSettings &settings);

// The query string, the request's properties and chosen headers, the
// server's values and the body, in this order.
Outcome gather_parameters(RequestContext &context, const ConnectorSettings &settings, ParameterString &parameters);

// SPDX-License-Identifier: Apache-2.0
// Running a request's database work: the database program once per chunk
// of the parameter string (or once with the whole string on its input, in
// variable mode), or each chunk's command sent to an OpenInsight engine;
// failed runs retried, the output relayed.
#pragma once

#include "base/outcome.h"
#include "modules/connector/connector_commands.h"
#include "modules/connector/connector_parameters.h"
#include "platform/platform.h"

struct RequestContext;

struct DatabaseRequest {
    RequestContext &context;
    const PlatformRecord &record;
    const CommandBuilder &commands;
    const ParameterString &parameters;
};

// A failure of the request with `message`: the status that the runs left,
// 500 where they left 200.
Outcome connector_failure(RequestContext &context, std::string_view message);

Outcome run_database_request(const DatabaseRequest &request);
Outcome run_openinsight_request(const DatabaseRequest &request);
